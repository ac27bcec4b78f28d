# Sourced inside `unshare -rn`: this namespace is A (10.77.0.1/24 on the bridge br0), and B
# (10.77.0.2), D (10.77.0.3) and S (10.77.0.9) are namespaces of their own with a veth on the
# same bridge, all in one /26, each kept by a holder until netns_release. Needs $dir and fail().
#   address NAME   the member's address;  in_ns NAME   the prefix that runs a command in its namespace
#   numeric ADDR   the address as one number;  netns_release   ends the holders
ip link set lo up
declare -A ns_address=([a]=10.77.0.1 [b]=10.77.0.2 [d]=10.77.0.3 [s]=10.77.0.9)
declare -A ns_holder=()
ns_fds=()
for x in b d s; do
  mkfifo "$dir/hold_$x"
  unshare -n sh -c 'read x < "$0"' "$dir/hold_$x" &
  ns_holder[$x]=$!
  exec {fd}>"$dir/hold_$x"
  ns_fds+=("$fd")
done
for i in $(seq 100); do
  settled=1
  for x in b d s; do
    [ "$(readlink /proc/${ns_holder[$x]}/ns/net)" != "$(readlink /proc/self/ns/net)" ] || settled=0
  done
  [ $settled = 1 ] && break
  sleep 0.05
done
ip link add br0 type bridge forward_delay 0 && ip link set br0 up || fail "bridge"
ip addr add 10.77.0.1/24 dev br0 && ip route add default dev br0 || fail "A address"
for x in b d s; do
  ip link add v$x type veth peer name e$x && ip link set e$x master br0 && ip link set e$x up &&
    ip link set v$x netns "${ns_holder[$x]}" || fail "veth $x"
  nsenter -t "${ns_holder[$x]}" -n sh -c "ip link set lo up; ip addr add ${ns_address[$x]}/24 dev v$x &&
    ip link set v$x up && ip route add default dev v$x" || fail "$x address"
done
address() { echo "${ns_address[$1]}"; }
in_ns() { [ "$1" = a ] || echo "nsenter -t ${ns_holder[$1]} -n"; }
numeric() {
  local IFS=.
  set -- $1
  echo $(( ($1 << 24) + ($2 << 16) + ($3 << 8) + $4 ))
}
netns_release() {
  local fd
  for fd in "${ns_fds[@]}"; do exec {fd}>&-; done
  wait "${ns_holder[@]}" 2>/dev/null
}
