# Sourced inside `unshare -rn`: makes this namespace A (10.77.0.1/26 on va) and a second
# namespace B (10.77.0.2/26 on vb), kept by $holder until fd 3 closes. Needs $dir and fail().
ip link set lo up
mkfifo "$dir/hold"
unshare -n sh -c 'read x < "$0"' "$dir/hold" & holder=$!
exec 3>"$dir/hold"
for i in $(seq 100); do
  [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
ip link add va type veth peer name vb && ip link set vb netns "$holder" || fail "veth"
ip addr add 10.77.0.1/26 dev va && ip link set va up && ip route add default dev va || fail "A address"
nsenter -t "$holder" -n sh -c 'ip link set lo up; ip addr add 10.77.0.2/26 dev vb && ip link set vb up &&
  ip route add default dev vb' || fail "B address"
