# Sourced by the tests that need network namespaces. Where this process may not make
# one, the test ends as skipped: exit 77, which their SKIP_RETURN_CODE makes CTest
# report as a skip rather than a pass.
if ! timeout -s KILL 10 unshare -rn true 2>/dev/null; then
    echo "skipped: network namespaces are not permitted here"
    exit 77
fi
