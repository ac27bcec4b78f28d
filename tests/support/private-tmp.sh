# Sourced by the test scripts that check what a run leaves in /tmp (after skip.sh):
#   private_tmp_exec FOLDER... -- COMMAND [ARG...]
# runs COMMAND in a mount namespace of its own whose /tmp is an empty tmpfs, so that whatever
# the run leaves there, wherever it puts it, is seen. Each FOLDER that lies under /tmp (a
# checkout or a build folder cloned there) is bound back in at its own path, through a
# descriptor of the old /tmp kept open across the mount; COMMAND therefore finds /tmp holding
# those folders' first components and nothing else. COMMAND gets a network namespace of its own
# too (its loopback up): an X server's abstract socket is named after its /tmp socket, so a
# server started inside, blind to the lock files of /tmp, would take a display number a server
# outside holds and answer that server's clients. Skips where such namespaces may not be made,
# or without `ip` (named as missing).
private_tmp_exec() {
  local kept=() folder
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    folder=$(realpath -e "$1") || {
      echo "FAIL: no folder $1" >&2
      exit 1
    }
    case "$folder" in /tmp/*) kept+=("${folder#/tmp/}") ;; esac
    shift
  done
  shift
  need_command ip
  timeout -s KILL 60 unshare -rmn sh -c 'mount -t tmpfs tmpfs /tmp && ip link set lo up' 2>/dev/null ||
    skip "mount and network namespaces are not permitted here"
  # mount must not canonicalize /proc/self/fd/3/...: that would name the new, empty /tmp.
  exec unshare -rmn bash -c '
    ip link set lo up || { echo "FAIL: no loopback" >&2; exit 1; }
    exec 3</tmp && mount -t tmpfs tmpfs /tmp || { echo "FAIL: no private /tmp" >&2; exit 1; }
    n=$1
    shift
    for _ in $(seq "$n"); do
      mkdir -p "/tmp/$1" && mount --no-canonicalize --bind "/proc/self/fd/3/$1" "/tmp/$1" ||
        { echo "FAIL: cannot bind /tmp/$1 back" >&2; exit 1; }
      shift
    done
    exec 3<&-
    exec "$@"' _ "${#kept[@]}" "${kept[@]}" "$@"
}
