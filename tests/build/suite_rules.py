#!/usr/bin/env python3
"""The rules every test of the suite keeps (docs/development.md, "The test suite").

- A test says that it could not run by exit code 77: every test has SKIP_RETURN_CODE 77
  and no SKIP_REGULAR_EXPRESSION (one that marks a run as skipped when its output holds
  some text marks failures too). The GoogleTest main of the suite ends a skipped case with
  77 and a failed one with 1, whatever it printed, and so does ctest report the cases that
  the suite's discovery (tw_discover_tests) finds, each run alone; every script that needs
  network namespaces (it calls need_netns of tests/support/skip.sh) has its tests labelled
  netns, and each of those ends with 77 where `unshare` is refused (a stand-in on PATH).
- Every test may run as long as the suite's own time-out (scripts/test's --timeout): a busy
  machine makes a test slow, never a failure.
- scripts/run-ctest, which scripts/test and .ci/run use, counts the skipped tests of a small
  project of its own and keeps ctest's exit status.

  suite_rules.py BUILD_DIR SOURCE_DIR SKIP_MAIN_PROGRAM
"""
import json
import os
import re
import subprocess
import sys
import tempfile

SKIP_CODE = 77


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def suite_timeout(source):
    with open(os.path.join(source, "scripts", "test"), encoding="utf-8") as f:
        found = re.search(r"--timeout (\d+)", f.read())
    if not found:
        fail("scripts/test gives ctest no --timeout")
    return int(found.group(1))


def scripts_of(test, source):
    return [a for a in test.get("command", [])
            if a.startswith(os.path.join(source, "tests")) and a.endswith(".sh") and os.path.isfile(a)]


def calls_need_netns(script):
    with open(script, encoding="utf-8", errors="replace") as f:
        return re.search(r"^\s*need_netns\b", f.read(), re.M) is not None


def check_properties(tests, timeout):
    for test in tests:
        props = properties(test)
        name = test["name"]
        if props.get("SKIP_RETURN_CODE") != SKIP_CODE:
            fail("%s: SKIP_RETURN_CODE is %s" % (name, props.get("SKIP_RETURN_CODE")))
        if "SKIP_REGULAR_EXPRESSION" in props:
            fail("%s: SKIP_REGULAR_EXPRESSION %s" % (name, props["SKIP_REGULAR_EXPRESSION"]))
        if props.get("TIMEOUT", 0) < timeout:
            fail("%s: TIMEOUT %s is shorter than the suite's %d" % (name, props.get("TIMEOUT"), timeout))


def check_skip_main(program):
    for case, code in (("Skips", SKIP_CODE), ("Passes", 0), ("FailsSayingSkipped", 1), ("FailsThenSkips", 1)):
        run = subprocess.run([program, "--gtest_filter=SkipMainChild.DISABLED_" + case,
                              "--gtest_also_run_disabled_tests"], capture_output=True, text=True, timeout=300)
        if run.returncode != code:
            fail("SkipMainChild.%s ended with %d, not %d:\n%s" % (case, run.returncode, code, run.stdout))


def small_project(scratch, name, text):
    """A folder under SCRATCH holding a CMakeLists.txt of the text."""
    project = os.path.join(scratch, name)
    os.mkdir(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(text)
    return project


def check_discovered_cases(program, source, scratch):
    """The cases of SKIP_MAIN_PROGRAM found by the suite's discovery in a project of their
    own, run by ctest: a skip is reported skipped, a failure failed, whatever it printed."""
    project = small_project(scratch, "discovered", """cmake_minimum_required(VERSION 3.25)
project(discovered NONE)
enable_testing()
include(GoogleTest)
include("%s/cmake/TwTargets.cmake")
add_executable(skip_main IMPORTED)
set_target_properties(skip_main PROPERTIES IMPORTED_LOCATION "%s")
# The cases are DISABLED_ (never run on their own): here they run.
tw_discover_tests(skip_main TEST_FILTER "SkipMainChild.*" PROPERTIES DISABLED FALSE)
""" % (source, program))
    build = os.path.join(scratch, "discovered-build")
    subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, timeout=300, check=True)
    run = subprocess.run(["ctest", "-j2"], cwd=build, capture_output=True, text=True, timeout=600)
    seen = dict(re.findall(r"Test +#\d+: (\S+) \.*\s*(?:\*\*\*)?(\w+)", run.stdout))
    expected = {"SkipMainChild.Skips": "Skipped", "SkipMainChild.Passes": "Passed",
                "SkipMainChild.FailsSayingSkipped": "Failed", "SkipMainChild.FailsThenSkips": "Failed"}
    if seen != expected:
        fail("ctest reported %s, not %s:\n%s%s" % (seen, expected, run.stdout, run.stderr))


def check_namespace_tests(tests, build, source, scratch):
    """The tests labelled netns end as skipped where namespaces may not be made; every
    script that asks for them (need_netns) has a test so labelled."""
    netns = [t for t in tests if "netns" in properties(t).get("LABELS", [])]
    labelled = {s for t in netns for s in scripts_of(t, source)}
    for script in {s for t in tests for s in scripts_of(t, source)}:
        if calls_need_netns(script) and script not in labelled:
            fail("%s calls need_netns, and none of its tests is labelled netns" % script)
    refused = os.path.join(scratch, "bin")
    os.mkdir(refused)
    with open(os.path.join(refused, "unshare"), "w") as f:
        f.write("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")
    os.chmod(os.path.join(refused, "unshare"), 0o755)
    for test in netns:
        props = properties(test)
        env = dict(os.environ)
        for entry in props.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        env["PATH"] = refused + os.pathsep + env.get("PATH", "")
        run = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY", build), env=env,
                             capture_output=True, text=True, timeout=300)
        if run.returncode != SKIP_CODE:
            fail("%s without namespaces: exit %d\n%s%s" % (test["name"], run.returncode, run.stdout, run.stderr))


def check_counting(source, scratch):
    project = small_project(scratch, "project", """cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo ok")
add_test(NAME skips COMMAND sh -c "echo skipped; exit 77")
add_test(NAME skips_too COMMAND sh -c "exit 77")
set_tests_properties(skips skips_too PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME disabled COMMAND false)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
if(WITH_FAILURE)
  add_test(NAME fails COMMAND false)
endif()
""")
    run_ctest = os.path.join(source, "scripts", "run-ctest")
    for failure in (False, True):
        build = os.path.join(scratch, "build-%d" % failure)
        subprocess.run(["cmake", "-S", project, "-B", build, "-DWITH_FAILURE=%s" % ("ON" if failure else "OFF")],
                       capture_output=True, timeout=300, check=True)
        run = subprocess.run([run_ctest, "-j2"], cwd=build, capture_output=True, text=True, timeout=300)
        last = run.stdout.rstrip("\n").split("\n")[-1]
        if last != "Skipped tests: 2":
            fail("run-ctest with failure=%s ends with %r:\n%s" % (failure, last, run.stdout))
        if (run.returncode == 0) == failure:
            fail("run-ctest with failure=%s: exit %d" % (failure, run.returncode))


def main():
    build, source, skip_main = (os.path.abspath(a) for a in sys.argv[1:4])
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                             timeout=600, check=True)
    tests = json.loads(listing.stdout)["tests"]
    check_properties(tests, suite_timeout(source))
    check_skip_main(skip_main)
    with tempfile.TemporaryDirectory() as scratch:
        check_discovered_cases(skip_main, source, scratch)
        check_counting(source, scratch)
        check_namespace_tests(tests, build, source, scratch)
    print("ok")


if __name__ == "__main__":
    main()
