#pragma once

// Which network (autonomous system) announces an address, from the IPv4 and IPv6 range
// tables of an AS data set. The tables are searched where they lie: each file is mapped
// read-only and a lookup bisects its lines, so opening costs no parsing and no memory
// beyond the pages a lookup touches, and any number of threads may look up at once.
//
// Each file is CSV, one range per line, in order of first address: first address,
// last address, AS number, organisation ("1.0.0.0,1.0.0.255,13335,\"Cloudflare, Inc.\"").
// The organisation is quoted when it holds a comma or a quote, with quotes doubled.
// Mapped, the files are replaced by renaming new ones into place, never by writing into
// them; Copied, a table serves from sealed copies (SealedCopy.h) that no writer reaches.

#include "SealedCopy.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbitrace {

// A table that cannot be used, or a line that is not a range: what is wrong and where.
class ENetworkDataError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TNetwork {
  uint32_t Number = 0;
  std::string Organization;
  friend bool operator==(const TNetwork&, const TNetwork&) = default;
};

// A line of a table, found every kNetworkSampleSpacing bytes when it is opened, and its
// first address: a search bisects these in memory before it reads the text.
template <typename TAddr>
struct TNetworkSample {
  TAddr First{};
  std::size_t Offset = 0;
};
inline constexpr std::size_t kNetworkSampleSpacing = 1024 * 1024;

// Bounds that a damaged or hostile file cannot pass.
inline constexpr std::size_t kMaxNetworkLineBytes = 4096;
inline constexpr std::size_t kMaxNetworkFileBytes = std::size_t{1} << 30;

class TNetworkTable {
public:
  // Tables over texts that the caller keeps alive; either may be empty. Throws
  // ENetworkDataError when a text's first, last or sampled lines are not ranges, its
  // last line has no line end (the sign of a file cut short), or those lines are out
  // of order.
  static std::unique_ptr<TNetworkTable> FromText(std::string_view IPv4Csv, std::string_view IPv6Csv);
  // asn-ipv4.csv and asn-ipv6.csv in Dir, mapped, or their copies mapped. Throws
  // ENetworkDataError when a file is missing, unreadable, empty or too large, changed
  // while it was copied, or as FromText.
  static std::unique_ptr<TNetworkTable> Open(const std::string& Dir, TDataFiles Files = TDataFiles::Mapped);
  ~TNetworkTable();

  // The network of an address text (IPv4 or IPv6 in standard form): the range that
  // starts last at or before the address, if it also ends at or after it. Empty when
  // the text is no address or no range holds it. Throws ENetworkDataError when a line
  // that the search reads is not a range.
  std::optional<TNetwork> Find(const std::string& Address) const;

  // "asn-ipv4.csv and asn-ipv6.csv, 32,608,437 bytes" for the log.
  std::string Description() const;

  TNetworkTable(const TNetworkTable&) = delete;
  TNetworkTable& operator=(const TNetworkTable&) = delete;

private:
  class TMapping;
  TNetworkTable() = default;

  std::unique_ptr<TMapping> FV4File;
  std::unique_ptr<TMapping> FV6File;
  std::string_view FV4;
  std::string_view FV6;
  std::vector<TNetworkSample<uint32_t>> FV4Samples;
  std::vector<TNetworkSample<unsigned __int128>> FV6Samples;
  std::string FDescription;
};

}  // namespace orbitrace
