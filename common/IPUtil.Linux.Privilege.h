#pragma once

// What a tracing program does with the raw-socket capability it may have been given:
// it opens the raw sockets it can need at once, then gives up every capability.

namespace orbitrace {

// Called first thing in main, before any other thread exists (capabilities belong to
// each thread): where no datagram ("ping") socket opens, reserves ProbesPerFamily raw
// ICMP and ICMPv6 sockets for the echo service (raising the soft limit of descriptors
// to make room for them where the hard one allows), opens the raw sockets that read
// whole reports about UDP probes (IPUtil.Linux.RawReports.h), keeps arrival stamps on
// (KeepArrivalStampsOn), then empties the permitted, effective,
// inheritable and ambient capability sets and the bounding set (as far as the process
// may) and sets no-new-privileges. Throws EOSError when any capability would remain: the
// program must not go on.
void ReserveEchoSocketsAndDropPrivileges(int ProbesPerFamily);

// Empties the capability sets and sets no-new-privileges, as above, without reserving.
void DropPrivileges();

}  // namespace orbitrace
