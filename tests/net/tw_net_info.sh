#!/usr/bin/env bash
# tw-net info inside network namespaces made here: loopback down, loopback alone with
# and without AllowNSShutdown, a link-local address beside a normal one and alone, and
# 21 addresses of which the first 20 are seen. Skipped (exit 77) where namespaces are
# not permitted.
# Usage: tw_net_info.sh TW_NET
set -u
tw_net=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../support/skip.sh"
need_netns
printf '[AppConfig]\nAllowNSShutdown=true\n' > "$dir/ns.ini"
veth='ip link add v0 type veth peer name v1; ip link add w0 type veth peer name w1; ip link set v0 up; ip link set v1 up; ip link set w0 up; ip link set w1 up'
info() { # SETUP [tw-net info ARGS...]
  local setup=$1
  shift
  timeout -s KILL 20 unshare -rn sh -c "$setup"' >/dev/null 2>&1; "$0" info "$@"' "$tw_net" "$@"
}

out=$(info 'true') || fail "lo down: tw-net failed"
echo "$out" | grep -qx 'online: false' || fail "lo down: $out"
echo "$out" | grep -qx 'host address: ' || fail "lo down chose an address: $out"

out=$(info 'ip link set lo up')
echo "$out" | grep -qx 'online: true' && echo "$out" | grep -qx 'host address: 127.0.0.1' || fail "lo alone: $out"
echo "$out" | grep -qx ' Interface 127.0.0.1 is up, is a loopback interface, and can do: <>' || fail "lo text: $out"

out=$(info 'ip link set lo up' --config "$dir/ns.ini")
# With AllowNSShutdown a loopback is no network and is not listed.
echo "$out" | grep -qx 'online: false' && echo "$out" | grep -qx 'host address: ' ||
  fail "lo alone with AllowNSShutdown: $out"

out=$(info "ip link set lo up; $veth; ip addr add 169.254.7.7/16 dev v0; ip addr add 198.51.100.7/24 dev w0")
echo "$out" | grep -qx 'host address: 198.51.100.7' || fail "link-local beside a normal address: $out"
echo "$out" | grep -qx ' 169.254.7.7 (discouraged) has: broadcast = .* netmask = 255.255.0.0' ||
  fail "discouraged text: $out"
echo "$out" | grep -qx ' Interface 198.51.100.7 is up, and can do: <broadcast multicast>' || fail "veth text: $out"

out=$(info "$veth; ip addr add 169.254.7.7/16 dev v0" --config "$dir/ns.ini")
echo "$out" | grep -qx 'online: true' && echo "$out" | grep -qx 'host address: 169.254.7.7' ||
  fail "link-local alone: $out"

many="$veth"
for i in $(seq 1 21); do many="$many; ip addr add 198.51.100.$i/24 dev w0"; done
out=$(info "$many")
[ "$(echo "$out" | grep -c '^ Interface ')" = 20 ] || fail "21 addresses: $out"
echo "$out" | grep -q '198.51.100.21' && fail "the 21st address was seen: $out"
echo ok
