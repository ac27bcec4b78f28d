# Sourced by the test scripts: the one way a test says that it could not run here. It
# ends with 77, which every test's SKIP_RETURN_CODE makes CTest report as a skip
# (docs/development.md); what it prints never decides it.
#   skip REASON         ends the test as skipped, saying why
#   need_netns          skips unless this process may make network namespaces and has
#                       `ip` (iproute2, which scripts/setup installs) to set them up
#   need_command NAME   skips unless the command is on PATH
skip() {
  echo "skipped: $*"
  exit 77
}

need_netns() {
  need_command ip
  timeout -s KILL 60 unshare -rn true 2>/dev/null || skip "network namespaces are not permitted here"
}

need_command() {
  command -v "$1" >/dev/null || skip "$1 is not installed"
}
