#!/usr/bin/env bash
# A small internet in network namespaces, for tests that send real probes.
#
#   testbed.sh up <scenario>   tear down whatever is left, then build the scenario
#   testbed.sh down            remove every ortb-* namespace and the echo responder
#   testbed.sh list            the scenarios
#
# Topology (every scenario): host -- r1 -- r2 -- r3 -- target, dual stack, documentation
# addresses only. A scenario (scenarios/<name>.conf) says how the target answers and
# which routers stay silent or reject, and whether the host's name server answers; see
# README.md for the route each one gives. Needs root, iproute2 and nftables (and python3
# for a silent name server). ORTB_ECHO_RESPONDER names the delayed responder binary
# (default: build/bin/ortb-responder). A scenario with ecmp=r2 adds r2b in parallel with r2.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
prefix=ortb
nodes=(host r1 r2 r3 target)
routers=(r1 r2 r3)
state_dir=/run/orbitrace-testbed
lock_file=/run/lock/orbitrace-testbed.lock
responder=${ORTB_ECHO_RESPONDER:-$top/build/bin/ortb-responder}
silent_resolver=$here/ortb-silent-resolver.py
tcp_listener=$here/ortb-tcp-listener.py
responder_ready_tries=50   # x 0.1 s
links_ready_tries=100      # x 0.05 s

die() { echo "testbed: $*" >&2; exit 1; }
ns() { echo "$prefix-$1"; }
in_ns() { local n=$1; shift; ip netns exec "$(ns "$n")" "$@"; }
set_sysctl() { in_ns "$1" sysctl -q -w "$2" >/dev/null; }

# Point-to-point links: <left node> <left if> <right node> <right if> <v4 left/right> <v6 left/right>
links=(
  "host eth0 r1 eth0 192.0.2.1/30 192.0.2.2/30 2001:db8:1::1/64 2001:db8:1::2/64"
  "r1 eth1 r2 eth0 198.51.100.1/30 198.51.100.2/30 2001:db8:12::1/64 2001:db8:12::2/64"
  "r2 eth1 r3 eth0 198.51.100.5/30 198.51.100.6/30 2001:db8:23::1/64 2001:db8:23::2/64"
  "r3 eth1 target eth0 203.0.113.1/24 203.0.113.10/24 2001:db8:113::1/64 2001:db8:113::10/64"
)
target_v4=203.0.113.10
target_v6=2001:db8:113::10
# The name server the host asks when a scenario has one (on the target's link).
resolver_v4=203.0.113.53

# Static routes, "<node> <prefix> <gateway>"; unknown destinations end at r1 as unreachable.
routes=(
  "host default 192.0.2.2"        "host default 2001:db8:1::2"
  "r1 198.51.100.4/30 198.51.100.2" "r1 203.0.113.0/24 198.51.100.2"
  "r1 2001:db8:23::/64 2001:db8:12::2" "r1 2001:db8:113::/64 2001:db8:12::2"
  "r2 192.0.2.0/30 198.51.100.1"  "r2 203.0.113.0/24 198.51.100.6"
  "r2 2001:db8:1::/64 2001:db8:12::1" "r2 2001:db8:113::/64 2001:db8:23::2"
  "r3 192.0.2.0/30 198.51.100.5"  "r3 198.51.100.0/30 198.51.100.5"
  "r3 2001:db8:1::/64 2001:db8:23::1" "r3 2001:db8:12::/64 2001:db8:23::1"
  "target default 203.0.113.1"    "target default 2001:db8:113::1"
)

with_lock() {
  # The GoogleTest fixture holds the lock for a whole test and sets ORTB_LOCKED.
  if [ "${ORTB_LOCKED:-}" = 1 ]; then "$@"; return; fi
  mkdir -p "$(dirname "$lock_file")"
  exec 9>"$lock_file"
  flock -w 240 9 || die "another testbed run holds $lock_file"
  "$@"
}

# stop_helper <pid file> <program name>: stops a helper the testbed started in the target.
stop_helper() {
  local pidfile=$state_dir/$1 pid command=""
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] && command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" || true)
  # Only a process that still runs that program: the pid may have been reused.
  if [[ " $command" == *[/\ ]"$2 "* ]]; then
    kill "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$pidfile"
}

# Only the testbed's helpers run in the target namespace; whatever still does there after a
# crashed run (its pid file lost) belongs to an earlier testbed.
stop_target_processes() {
  local pid
  ip netns list | grep -q "^$(ns target)\b" || return 0
  for pid in $(ip netns pids "$(ns target)" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
}

do_down() {
  stop_helper responder.pid ortb-responder
  stop_helper resolver.pid ortb-silent-resolver.py
  stop_helper tcp-listener.pid ortb-tcp-listener.py
  stop_target_processes
  local n
  for n in $(ip netns list | awk '{print $1}' | grep -E "^$prefix-" || true); do
    ip netns del "$n" 2>/dev/null || true
    rm -rf "/etc/netns/$n"
  done
  rm -rf "$state_dir"
}

# What `ip netns exec` shows the host namespace as /etc/hosts and /etc/resolv.conf:
# names for the routers, and no name server but the namespace's own loopback, where
# nothing listens, so that a reverse lookup there fails at once and no query is ever
# sent towards the machine's own name server.
write_host_names() {
  local dir="/etc/netns/$(ns host)"
  mkdir -p "$dir"
  cat > "$dir/hosts" <<'HOSTS'
127.0.0.1 localhost
::1 localhost
192.0.2.2 r1.testbed.example
198.51.100.2 r2.testbed.example
198.51.100.6 r3.testbed.example
2001:db8:1::2 r1.testbed.example
2001:db8:12::2 r2.testbed.example
2001:db8:23::2 r3.testbed.example
HOSTS
  # names=operator: the routers named as transit networks name theirs, after their city:
  # r1 and r3 Frankfurt (an airport code, a city's name), r2 Sydney, which the testbed's
  # times of a few milliseconds rule out.
  if [ "$names" = operator ]; then
    sed -i -e 's/ r1\.testbed\.example$/ ae-1.cr1.fra1.example.net/' \
      -e 's/ r2\.testbed\.example$/ be-2.cr2.syd1.example.net/' \
      -e 's/ r3\.testbed\.example$/ ae-2-5.ear1.Frankfurt1.example.net/' "$dir/hosts"
  fi
  echo "nameserver 127.0.0.1" > "$dir/resolv.conf"
}

read_scenario() {  # sets target, delay_ms, silent, reject, reject_port, resolver, rate_limit, forward_loss,
                   # target_loss, target_icmp_limit, tcp_listen
  local file=$here/scenarios/$1.conf key value
  [ -f "$file" ] || die "no scenario '$1' (see: testbed.sh list)"
  target=answer delay_ms=0 silent="" reject="" reject_port="" resolver=none rate_limit="" forward_loss="" target_loss=0
  target_icmp_limit=off tcp_listen=""
  names=testbed  # how the host's hosts file names the routers (write_host_names)
  while IFS='=' read -r key value; do
    key=${key//[[:space:]]/}
    [ -z "$key" ] || [ "${key:0:1}" = "#" ] && continue
    value=${value%%#*}; value=$(echo "$value" | xargs)
    case $key in
      ecmp) [[ $value =~ ^(r2)?$ ]] || die "$file: ecmp=$value (only r2 has a twin)"; ecmp=$value ;;
      target) [[ $value =~ ^(answer|silent|delayed)$ ]] || die "$file: target=$value"; target=$value ;;
      delay_ms) [[ $value =~ ^[0-9]{1,5}$ ]] || die "$file: delay_ms=$value"; delay_ms=$value ;;
      silent) silent=$value ;;
      reject) reject=$value ;;
      reject_port) reject_port=$value ;;
      resolver) [[ $value =~ ^(none|silent)$ ]] || die "$file: resolver=$value"; resolver=$value ;;
      names) [[ $value =~ ^(testbed|operator)$ ]] || die "$file: names=$value"; names=$value ;;
      rate_limit) rate_limit=$value ;;
      forward_loss) forward_loss=$value ;;
      target_icmp_limit) [[ $value =~ ^(off|default)$ ]] || die "$file: target_icmp_limit=$value"
        target_icmp_limit=$value ;;
      target_loss) [[ $value =~ ^[0-9]{1,2}$ ]] || die "$file: target_loss=$value"; target_loss=$value ;;
      tcp_listen) [[ $value =~ ^[0-9]{1,5}(,[0-9]{1,5})*$ ]] || die "$file: tcp_listen=$value"; tcp_listen=$value ;;
      *) die "$file: unknown key '$key'" ;;
    esac
  done < "$file"
  local r entry
  for r in $silent $reject $reject_port; do
    [[ " ${routers[*]} " == *" $r "* ]] || die "$file: '$r' is not a router"
  done
  for entry in $rate_limit $forward_loss; do
    [[ $entry =~ ^(r[0-9]):([0-9]{1,2})$ ]] || die "$file: entry '$entry' (router:percent)"
    [[ " ${routers[*]} " == *" ${BASH_REMATCH[1]} "* ]] || die "$file: '${BASH_REMATCH[1]}' is not a router"
  done
}

# Drops Percent of the packets that Router forwards toward the target, at random, in
# both families: loss on the way, which every hop after it and the target share, while
# the router's own replies and everything coming back pass: <router> <percent>.
drop_forwarded() {
  in_ns "$1" nft -f - <<EOF
table inet ortb_forward_loss {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr $target_v4 numgen random mod 100 < $2 drop
    ip6 daddr $target_v6 numgen random mod 100 < $2 drop
  }
}
EOF
}

# Drops Percent of the ICMP messages of the given types that Node itself sends, at
# random (nft numgen), in both families: <node> <percent> <icmp type> <icmpv6 type>.
drop_own_icmp() {
  in_ns "$1" nft -f - <<EOF
table inet ortb_loss {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type $3 numgen random mod 100 < $2 drop
    icmpv6 type $4 numgen random mod 100 < $2 drop
  }
}
EOF
}

# Equal-cost paths (a scenario's ecmp=r2): r2b in parallel with r2, and r1 sends the
# target's networks over both, choosing per flow by addresses, protocol and ports, so
# that probes of one flow keep one path and flows of other ports spread. The way back
# from r3 stays through r2 alone.
ecmp=""
parallel_twin=r2b
# Source and destination address, protocol, source and destination port.
five_tuple_fields=0x0037

add_parallel_router() {
  nodes+=("$parallel_twin")
  routers+=("$parallel_twin")
  links+=(
    "r1 eth2 $parallel_twin eth0 198.51.100.9/30 198.51.100.10/30 2001:db8:14::1/64 2001:db8:14::2/64"
    "$parallel_twin eth1 r3 eth2 198.51.100.13/30 198.51.100.14/30 2001:db8:43::1/64 2001:db8:43::2/64"
  )
  routes+=(
    "$parallel_twin 192.0.2.0/30 198.51.100.9" "$parallel_twin 203.0.113.0/24 198.51.100.14"
    "$parallel_twin 2001:db8:1::/64 2001:db8:14::1" "$parallel_twin 2001:db8:113::/64 2001:db8:43::2"
  )
}

# Hash policy 1 (the 5-tuple) takes a hash the packet already carries when it has one,
# and a veth hands on the one the sending socket drew at random: flows would follow
# sockets, not ports. Policy 3 with the 5-tuple's fields hashes the packet itself.
set_five_tuple_hash() {
  local fam
  for fam in ipv4 ipv6; do
    if in_ns r1 test -e "/proc/sys/net/$fam/fib_multipath_hash_fields"; then
      set_sysctl r1 "net.$fam.fib_multipath_hash_policy=3"
      set_sysctl r1 "net.$fam.fib_multipath_hash_fields=$five_tuple_fields"
    else
      echo "testbed: this kernel has no net.$fam.fib_multipath_hash_fields; with policy 1," \
        "each socket keeps a path of its own whatever its ports" >&2
      set_sysctl r1 "net.$fam.fib_multipath_hash_policy=1"
    fi
  done
}

balance_over_parallel_routers() {
  ip -n "$(ns r1)" -4 route replace 203.0.113.0/24 nexthop via 198.51.100.2 nexthop via 198.51.100.10
  ip -n "$(ns r1)" -6 route replace 2001:db8:113::/64 nexthop via 2001:db8:12::2 nexthop via 2001:db8:14::2
  set_five_tuple_hash
  # r3 reports from the link a probe came in on, in IPv4 as IPv6 does already, so each
  # path shows its own address at TTL 3 too.
  set_sysctl r3 net.ipv4.icmp_errors_use_inbound_ifaddr=1
  # What arrives from r2b goes back through r2; a strict reverse-path filter inherited
  # from the machine would drop it.
  set_sysctl r3 net.ipv4.conf.all.rp_filter=0
  set_sysctl r3 net.ipv4.conf.eth2.rp_filter=0
  printf '%s\n' "198.51.100.10 $parallel_twin.testbed.example" "2001:db8:14::2 $parallel_twin.testbed.example" \
    "198.51.100.14 r3.testbed.example" "2001:db8:43::2 r3.testbed.example" \
    >>"/etc/netns/$(ns host)/hosts"
}

build_topology() {
  local n link l li r ri a4 b4 a6 b6 route node pfx gw fam
  for n in "${nodes[@]}"; do
    ip netns add "$(ns "$n")"
    in_ns "$n" ip link set lo up
    # Deterministic answers on repeated runs: no ICMP rate limits anywhere.
    set_sysctl "$n" net.ipv4.icmp_ratelimit=0
    set_sysctl "$n" net.ipv4.icmp_msgs_per_sec=1000000
    set_sysctl "$n" net.ipv4.icmp_msgs_burst=1000000
    set_sysctl "$n" net.ipv6.icmp.ratelimit=0
    set_sysctl "$n" net.ipv6.conf.all.accept_dad=0
    set_sysctl "$n" net.ipv6.conf.default.accept_dad=0
  done
  for r in "${routers[@]}"; do
    set_sysctl "$r" net.ipv4.ip_forward=1
    set_sysctl "$r" net.ipv6.conf.all.forwarding=1
  done
  for link in "${links[@]}"; do
    read -r l li r ri a4 b4 a6 b6 <<< "$link"
    ip link add "$li" netns "$(ns "$l")" type veth peer name "$ri" netns "$(ns "$r")"
    ip -n "$(ns "$l")" addr add "$a4" dev "$li"
    ip -n "$(ns "$r")" addr add "$b4" dev "$ri"
    ip -n "$(ns "$l")" -6 addr add "$a6" dev "$li" nodad
    ip -n "$(ns "$r")" -6 addr add "$b6" dev "$ri" nodad
    ip -n "$(ns "$l")" link set "$li" up
    ip -n "$(ns "$r")" link set "$ri" up
    # A veth leaves UDP checksums to a card that is not there, so routers would quote
    # unfinished ones; sent finished, they are what a real link carries.
    in_ns "$l" ethtool -K "$li" tx off >/dev/null
    in_ns "$r" ethtool -K "$ri" tx off >/dev/null
  done
  for route in "${routes[@]}"; do
    read -r node pfx gw <<< "$route"
    fam=-4; [[ $gw == *:* ]] && fam=-6
    ip -n "$(ns "$node")" "$fam" route add "$pfx" via "$gw"
  done
}

# The kernel brings a veth's carrier up asynchronously (up to a second later), and IPv6
# drops what is sent before then. Ready means every interface has its link-local address.
wait_links_ready() {
  local n i missing
  for ((i = 0; i < links_ready_tries; i++)); do
    missing=0
    for n in "${nodes[@]}"; do
      local ifs lls
      ifs=$(ip -n "$(ns "$n")" -o link show | grep -c ' eth[0-9]' || true)
      lls=$(ip -n "$(ns "$n")" -o -6 addr show scope link | grep -v tentative | grep -c ' eth[0-9]' || true)
      [ "$ifs" -eq "$lls" ] || missing=1
    done
    [ "$missing" -eq 0 ] && return 0
    sleep 0.05
  done
  die "links did not come up"
}

apply_behaviour() {
  local r
  for r in $silent; do
    in_ns "$r" nft -f - <<EOF
table inet ortb {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
    icmpv6 type time-exceeded drop
  }
}
EOF
  done
  for r in $reject; do
    in_ns "$r" nft -f - <<EOF
table inet ortb {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr $target_v4 reject with icmp type host-unreachable
    ip6 daddr $target_v6 reject with icmpv6 type admin-prohibited
  }
}
EOF
  done
  # A router's own port unreachable, which in a clean route only the target sends.
  for r in $reject_port; do
    in_ns "$r" nft -f - <<EOF
table inet ortb {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr $target_v4 meta l4proto udp reject with icmp type port-unreachable
    ip6 daddr $target_v6 meta l4proto udp reject with icmpv6 type port-unreachable
  }
}
EOF
  done
  # A router that limits its replies still forwards every probe; loss at the target
  # is loss of the whole route.
  local entry
  for entry in $rate_limit; do
    drop_own_icmp "${entry%%:*}" "${entry##*:}" time-exceeded time-exceeded
  done
  for entry in $forward_loss; do
    drop_forwarded "${entry%%:*}" "${entry##*:}"
  done
  [ "$target_loss" -eq 0 ] || drop_own_icmp target "$target_loss" echo-reply echo-reply
  # The kernel's own limit on the errors it sends one host (1 s with a burst of 6 for
  # ICMP, 1 s for ICMPv6), as a Linux target has it unless told otherwise.
  if [ "$target_icmp_limit" = default ]; then
    set_sysctl target net.ipv4.icmp_ratelimit=1000
    set_sysctl target net.ipv6.icmp.ratelimit=1000
  fi
  case $target in
    answer) ;;
    silent)
      set_sysctl target net.ipv4.icmp_echo_ignore_all=1
      set_sysctl target net.ipv6.icmp.echo_ignore_all=1
      silence_target ;;
    delayed)
      set_sysctl target net.ipv4.icmp_echo_ignore_all=1
      set_sysctl target net.ipv6.icmp.echo_ignore_all=1
      start_responder ;;
  esac
  [ "$resolver" = silent ] && start_silent_resolver
  [ -z "$tcp_listen" ] || start_tcp_listener
  return 0
}

# A silent target answers no probe of any kind: no echo reply, no port unreachable, no
# SYN-ACK or RST. It still answers neighbour discovery, or r3 would report the target's
# address unreachable instead of staying silent.
silence_target() {
  in_ns target nft -f - <<'EOF'
table inet ortb_silent {
  chain output {
    type filter hook output priority 0; policy drop;
    oif lo accept
    icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept
  }
}
EOF
}

# A listener on the target's ports in tcp_listen (both families), so that a SYN there
# gets a SYN-ACK; any other port of the target answers with a RST.
start_tcp_listener() {
  local out=$state_dir/tcp-listener.out
  ip netns exec "$(ns target)" python3 "$tcp_listener" --namespace "$(ns target)" --ports "$tcp_listen" \
    > "$out" 2>&1 9>&- &
  echo $! > "$state_dir/tcp-listener.pid"
  local i
  for ((i = 0; i < responder_ready_tries; i++)); do
    grep -q '^ready' "$out" 2>/dev/null && return 0
    kill -0 "$(cat "$state_dir/tcp-listener.pid")" 2>/dev/null || break
    sleep 0.1
  done
  cat "$out" >&2
  die "TCP listener did not start"
}

# A name server on the target's link that reads every query and answers none, and the
# host's resolver configuration pointing at it: a lookup there waits out the resolver's
# time-outs (4 s, then 8 s), and the queries it sent are in resolver.log.
start_silent_resolver() {
  local log=$state_dir/resolver.log
  ip -n "$(ns target)" addr add "$resolver_v4/24" dev eth0
  printf 'nameserver %s\noptions timeout:4 attempts:2\n' "$resolver_v4" >"/etc/netns/$(ns host)/resolv.conf"
  : >"$log"
  ip netns exec "$(ns target)" python3 "$silent_resolver" --namespace "$(ns target)" --address "$resolver_v4" \
    --log "$log" > "$state_dir/resolver.out" 2>&1 9>&- &
  echo $! > "$state_dir/resolver.pid"
  local i
  for ((i = 0; i < responder_ready_tries; i++)); do
    grep -q '^ready' "$state_dir/resolver.out" 2>/dev/null && return 0
    kill -0 "$(cat "$state_dir/resolver.pid")" 2>/dev/null || break
    sleep 0.1
  done
  cat "$state_dir/resolver.out" >&2
  die "silent name server did not start"
}

start_responder() {
  [ -x "$responder" ] || die "echo responder not built: $responder (build target ortb-responder or set ORTB_ECHO_RESPONDER)"
  local log=$state_dir/responder.log
  # `ip netns exec` execs the responder, so $! is the responder's own pid; it must not
  # inherit the lock either, or the lock would outlive this script.
  ip netns exec "$(ns target)" "$responder" --namespace "$(ns target)" --delay-ms "$delay_ms" \
    > "$log" 2>&1 9>&- &
  echo $! > "$state_dir/responder.pid"
  local i
  for ((i = 0; i < responder_ready_tries; i++)); do
    grep -q '^ready' "$log" 2>/dev/null && return 0
    kill -0 "$(cat "$state_dir/responder.pid")" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  die "echo responder did not start"
}

do_up() {
  [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces)"
  read_scenario "$1"
  [ -z "$ecmp" ] || add_parallel_router
  do_down
  mkdir -p "$state_dir"
  echo "$1" > "$state_dir/scenario"
  # Half a topology is worse than none: undo everything if a step fails or we are stopped.
  trap 'do_down' EXIT
  trap 'exit 130' INT TERM
  build_topology
  write_host_names
  [ -z "$ecmp" ] || balance_over_parallel_routers
  wait_links_ready
  apply_behaviour
  trap - EXIT INT TERM
}

case ${1:-} in
  up) [ $# -eq 2 ] || die "usage: testbed.sh up <scenario>"; with_lock do_up "$2" ;;
  down) with_lock do_down ;;
  list) for f in "$here"/scenarios/*.conf; do basename "$f" .conf; done ;;
  *) die "usage: testbed.sh up <scenario> | down | list" ;;
esac
