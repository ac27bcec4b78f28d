#!/usr/bin/env bash
# scripts/setup while another apt holds its locks, with apt-get, dpkg-query and sudo stood in
# for: every apt-get call carries apt's own lock time-out, an update refused for the lists'
# lock is tried again until it passes (or the time is up), and any other failure ends setup.
# Usage: setup_waits_for_apt.sh SOURCE_DIR
set -u
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$dir/bin"
# Every package is installed but sox.
cat > "$dir/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do
  case "$a" in -*) ;; sox) ;; *) echo "$a install ok installed" ;; esac
done
STUB
# apt-get: the update is refused for the lists' lock as often as $dir/refusals says.
cat > "$dir/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "\$*" >> "$dir/calls"
if [[ " \$* " == *" update "* ]]; then
  left=\$(cat "$dir/refusals")
  if [ "\$left" = other ]; then echo "E: The repository does not have a Release file." >&2; exit 100; fi
  if [ "\$left" -gt 0 ]; then
    echo \$((left - 1)) > "$dir/refusals"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
  fi
fi
exit 0
STUB
printf '#!/bin/sh\nexec "$@"\n' > "$dir/bin/sudo"
chmod +x "$dir/bin/"*
setup() { PATH="$dir/bin:$PATH" TW_APT_LOCK_POLL=0 "$src/scripts/setup" 2> "$dir/err"; }

# Refused twice, then free: two retries and the install, each with the lock time-out.
echo 2 > "$dir/refusals"
: > "$dir/calls"
TW_APT_LOCK_WAIT=60 setup || fail "setup failed while the lock was freed: $(cat "$dir/err")"
[ "$(grep -c ' update' "$dir/calls")" = 3 ] || fail "updates: $(cat "$dir/calls")"
grep -q 'install .*sox' "$dir/calls" || fail "no install of sox: $(cat "$dir/calls")"
[ "$(grep -vc 'DPkg::Lock::Timeout=60 ' "$dir/calls")" = 0 ] || fail "a call without the time-out: $(cat "$dir/calls")"
grep -q 'waiting up to 60s' "$dir/err" || fail "no word of the wait: $(cat "$dir/err")"

# A lock never freed: setup gives up when the time is up, naming the lock.
echo 1000000 > "$dir/refusals"
: > "$dir/calls"
TW_APT_LOCK_WAIT=1 setup && fail "setup went on without the lock"
grep -q 'Could not get lock' "$dir/err" || fail "the held lock is not named: $(cat "$dir/err")"
grep -q install "$dir/calls" && fail "installed without the lists"

# Another failure of the update is not waited for.
echo other > "$dir/refusals"
: > "$dir/calls"
TW_APT_LOCK_WAIT=60 setup && fail "setup went on after a failed update"
[ "$(grep -c ' update' "$dir/calls")" = 1 ] || fail "a failed update was tried again: $(cat "$dir/calls")"
grep -q 'Release file' "$dir/err" || fail "the failure is not shown: $(cat "$dir/err")"
echo ok
