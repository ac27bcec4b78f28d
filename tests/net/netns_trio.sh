# Sourced inside `unshare -rn`: this namespace is A (10.77.0.1/24 on the bridge br0), and
# B (10.77.0.2) and C (10.77.0.100) are namespaces of their own with a veth on the same
# bridge, kept by $holder_b and $holder_c until fds 3 and 4 close. A and B share a /26,
# C is outside it. Needs $dir and fail().
ip link set lo up
mkfifo "$dir/hold_b" "$dir/hold_c"
unshare -n sh -c 'read x < "$0"' "$dir/hold_b" & holder_b=$!
unshare -n sh -c 'read x < "$0"' "$dir/hold_c" & holder_c=$!
exec 3>"$dir/hold_b" 4>"$dir/hold_c"
for i in $(seq 100); do
  [ "$(readlink /proc/$holder_b/ns/net)" != "$(readlink /proc/self/ns/net)" ] &&
    [ "$(readlink /proc/$holder_c/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
ip link add br0 type bridge forward_delay 0 && ip link set br0 up || fail "bridge"
ip addr add 10.77.0.1/24 dev br0 && ip route add default dev br0 || fail "A address"
for x in b c; do
  holder=$(eval echo "\$holder_$x")
  ip link add v$x type veth peer name e$x && ip link set e$x master br0 && ip link set e$x up &&
    ip link set v$x netns "$holder" || fail "veth $x"
done
nsenter -t "$holder_b" -n sh -c 'ip link set lo up; ip addr add 10.77.0.2/24 dev vb && ip link set vb up &&
  ip route add default dev vb' || fail "B address"
nsenter -t "$holder_c" -n sh -c 'ip link set lo up; ip addr add 10.77.0.100/24 dev vc && ip link set vc up &&
  ip route add default dev vc' || fail "C address"
