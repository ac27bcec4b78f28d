#!/usr/bin/env python3
"""The rules every test of the suite keeps (docs/development.md, "The test suite").

- A test's verdict is its exit status: 0 passed, 77 skipped, anything else failed. No test
  has a PASS_REGULAR_EXPRESSION (with one ctest ignores the exit status: a script that prints
  ok and then fails would pass, a notice of the shell beside a right ok would fail); what a
  test's output must hold the test checks itself. A GoogleTest program that lists no cases
  is a failed test, never none.
- A test says that it could not run by exit code 77: every test has SKIP_RETURN_CODE 77
  and no SKIP_REGULAR_EXPRESSION (one that marks a run as skipped when its output holds
  some text marks failures too). The GoogleTest main of the suite ends a skipped case with
  77 and a failed one with 1, whatever it printed, and so does ctest report the cases that
  the suite's discovery (tw_discover_tests) finds, each run alone; every script that needs
  network namespaces (it calls need_netns of tests/support/skip.sh) has its tests labelled
  netns, and each of those ends with 77 where `unshare` is refused (a stand-in on PATH);
  without `ip` they skip naming it.
- Every test may run as long as the suite's own time-out (scripts/test's --timeout): a busy
  machine makes a test slow, never a failure.
- The GoogleTest main runs the cases in a working folder of its own that it removes, a crash
  too: nothing a case makes relative to the current folder is left where ctest started it,
  and a report that --gtest_output names relative to that folder is written there.
- scripts/run-ctest, which scripts/test and .ci/run use, counts the skipped tests of a small
  project of its own and keeps ctest's exit status.
- The suite's own ctest listing is made outside the build folder, whose
  Testing/Temporary/LastTest.log holds the output of the run this check is part of.

  suite_rules.py BUILD_DIR SOURCE_DIR SKIP_MAIN_PROGRAM
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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


def list_tests(build, scratch):
    """The tests of BUILD as ctest lists them, run on a copy of its CTestTestfile.cmake
    files: ctest writes Testing/Temporary/LastTest.log where it runs, and the build's
    holds the output of the run in progress."""
    copy = os.path.join(scratch, "listing")
    for folder, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != "Testing"]
        if "CTestTestfile.cmake" in files:
            target = os.path.join(copy, os.path.relpath(folder, build))
            os.makedirs(target, exist_ok=True)
            shutil.copy(os.path.join(folder, "CTestTestfile.cmake"), target)
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=copy, capture_output=True, text=True,
                             timeout=600, check=True)
    tests = json.loads(listing.stdout)["tests"]
    for test in tests:
        for p in test.get("properties", []):
            if p["name"] == "WORKING_DIRECTORY" and (p["value"] + "/").startswith(copy + "/"):
                p["value"] = build + p["value"][len(copy):]
    return tests


def check_listing_keeps_the_log(scratch):
    """Listing a build's tests leaves its LastTest.log as it was."""
    project = small_project(scratch, "logged", """cmake_minimum_required(VERSION 3.16)
project(logged NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo ok")
""")
    build = os.path.join(scratch, "logged-build")
    subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, timeout=300, check=True)
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    os.makedirs(os.path.dirname(log))
    with open(log, "w") as f:
        f.write("the output of a run\n")
    names = [t["name"] for t in list_tests(build, os.path.join(scratch, "logged-listing"))]
    with open(log) as f:
        kept = f.read()
    if names != ["passes"] or kept != "the output of a run\n":
        fail("listing the tests saw %s and left LastTest.log holding %r" % (names, kept))


def check_properties(tests, timeout):
    for test in tests:
        props = properties(test)
        name = test["name"]
        if props.get("SKIP_RETURN_CODE") != SKIP_CODE:
            fail("%s: SKIP_RETURN_CODE is %s" % (name, props.get("SKIP_RETURN_CODE")))
        if "SKIP_REGULAR_EXPRESSION" in props:
            fail("%s: SKIP_REGULAR_EXPRESSION %s" % (name, props["SKIP_REGULAR_EXPRESSION"]))
        if "PASS_REGULAR_EXPRESSION" in props:
            fail("%s: PASS_REGULAR_EXPRESSION %s replaces the exit status" % (name, props["PASS_REGULAR_EXPRESSION"]))
        if props.get("TIMEOUT", 0) < timeout:
            fail("%s: TIMEOUT %s is shorter than the suite's %d" % (name, props.get("TIMEOUT"), timeout))


def emptied(folder, seconds=60):
    """Waits until the folder holds nothing, at most the seconds."""
    deadline = time.monotonic() + seconds
    while os.listdir(folder) and time.monotonic() < deadline:
        time.sleep(0.05)


def check_skip_main(program, scratch):
    """The main's exit codes; the folder a run starts in holds nothing of what its cases
    made relative to the current folder, however the run ended (a crash too); and a
    report asked for by a relative --gtest_output is written there."""
    here = os.path.join(scratch, "main-runs-here")
    os.mkdir(here)
    for case, code in (("Skips", SKIP_CODE), ("Passes", 0), ("FailsSayingSkipped", 1), ("FailsThenSkips", 1),
                       ("MakesACacheInTheCurrentFolder", 0), ("CrashesAfterMakingACache", -signal.SIGABRT)):
        run = subprocess.run([program, "--gtest_filter=SkipMainChild.DISABLED_" + case,
                              "--gtest_also_run_disabled_tests"], cwd=here, capture_output=True, text=True,
                             timeout=300)
        if run.returncode != code:
            fail("SkipMainChild.%s ended with %d, not %d:\n%s" % (case, run.returncode, code, run.stdout))
        # A run that ends without returning leaves its folder to a watcher that comes after it.
        if code < 0:
            emptied(here)
        if os.listdir(here):
            fail("SkipMainChild.%s left %s in the folder it ran in" % (case, sorted(os.listdir(here))))
    for report in ("xml:report.xml", "json:reports/"):
        run = subprocess.run([program, "--gtest_filter=SkipMainChild.DISABLED_MakesACacheInTheCurrentFolder",
                              "--gtest_also_run_disabled_tests", "--gtest_output=" + report], cwd=here,
                             capture_output=True, text=True, timeout=300)
        kind, _, name = report.partition(":")
        written = os.path.join(here, name, os.path.basename(program) + "." + kind) if name.endswith("/") \
            else os.path.join(here, name)
        if run.returncode != 0 or not os.path.isfile(written):
            fail("--gtest_output=%s: exit %d, %s left %s" % (report, run.returncode, here, sorted(os.listdir(here))))
        with open(written) as f:
            if "MakesACacheInTheCurrentFolder" not in f.read():
                fail("--gtest_output=%s wrote no report of the case" % report)
        if name.endswith("/"):
            shutil.rmtree(os.path.join(here, name))
        else:
            os.remove(written)
        if os.listdir(here):
            fail("--gtest_output=%s left %s beside its report" % (report, sorted(os.listdir(here))))


def small_project(scratch, name, text):
    """A folder under SCRATCH holding a CMakeLists.txt of the text."""
    project = os.path.join(scratch, name)
    os.mkdir(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(text)
    return project


def check_discovered_cases(program, source, scratch):
    """The cases of SKIP_MAIN_PROGRAM found by the suite's discovery in a project of their
    own, run by ctest: a skip is reported skipped, a failure failed, whatever it printed, a
    crash as one, leaving no working folder; a case with a value is named by it, or by the
    name its instantiation gives it."""
    project = small_project(scratch, "discovered", """cmake_minimum_required(VERSION 3.25)
project(discovered NONE)
enable_testing()
include(GoogleTest)
include("%s/cmake/TwTargets.cmake")
add_executable(skip_main IMPORTED)
set_target_properties(skip_main PROPERTIES IMPORTED_LOCATION "%s")
# The cases are DISABLED_ (never run on their own): here they run.
tw_discover_tests(skip_main TEST_FILTER "SkipMainChild.*:*/SkipMainValues.*" PROPERTIES DISABLED FALSE)
""" % (source, program))
    build = os.path.join(scratch, "discovered-build")
    subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, timeout=300, check=True)
    run = subprocess.run(["ctest", "-j2"], cwd=build, capture_output=True, text=True, timeout=600)
    seen = dict(re.findall(r"Test +#\d+: (\S+) \.*\s*(?:\*\*\*)?(\w+)", run.stdout))
    expected = {"SkipMainChild.Skips": "Skipped", "SkipMainChild.Passes": "Passed",
                "SkipMainChild.FailsSayingSkipped": "Failed", "SkipMainChild.FailsThenSkips": "Failed",
                "SkipMainChild.MakesACacheInTheCurrentFolder": "Passed",
                "SkipMainChild.CrashesAfterMakingACache": "Subprocess",  # "Subprocess aborted"
                "Numbered/SkipMainValues.Passes/4": "Passed", "Named/SkipMainValues.Passes/Five": "Passed"}
    if seen != expected:
        fail("ctest reported %s, not %s:\n%s%s" % (seen, expected, run.stdout, run.stderr))
    deadline = time.monotonic() + 60
    while True:
        left = [n for n in os.listdir(build) if n.startswith(".tw-test-work.")]
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if left:
        fail("the cases left %s in the folder ctest ran them in" % left)


def check_exit_status_verdicts(source, scratch):
    """With the suite's properties ctest judges a test by its exit status alone, and a
    GoogleTest program that lists no cases is one failed test."""
    project = small_project(scratch, "verdicts", """cmake_minimum_required(VERSION 3.25)
project(verdicts NONE)
enable_testing()
include(GoogleTest)
include("%s/cmake/TwTargets.cmake")
add_test(NAME ok_then_fails COMMAND sh -c "echo ok; exit 1")
add_test(NAME notice_beside_ok COMMAND sh -c "echo 'bash: line 18: 2768 Killed   tw-serve' >&2; echo ok")
add_test(NAME skips COMMAND sh -c "echo ok; exit 77")
set_tests_properties(ok_then_fails notice_beside_ok skips PROPERTIES ${TW_TEST_PROPERTIES})
add_executable(no_cases IMPORTED)
set_target_properties(no_cases PROPERTIES IMPORTED_LOCATION "%s")
tw_discover_tests(no_cases)
""" % (source, shutil.which("true")))
    build = os.path.join(scratch, "verdicts-build")
    subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, timeout=300, check=True)
    run = subprocess.run(["ctest", "-j2"], cwd=build, capture_output=True, text=True, timeout=600)
    seen = dict(re.findall(r"Test +#\d+: (\S+) \.*\s*(?:\*\*\*)?(\w+)", run.stdout))
    expected = {"ok_then_fails": "Failed", "notice_beside_ok": "Passed", "skips": "Skipped",
                "no_cases.ListsNoCases": "Failed"}
    if seen != expected:
        fail("ctest reported %s, not %s:\n%s%s" % (seen, expected, run.stdout, run.stderr))


def check_missing_command_named(source, scratch):
    """Without `ip` a test that makes namespaces skips saying that ip is missing, not that
    namespaces are refused."""
    bin_dir = os.path.join(scratch, "no-ip")
    os.mkdir(bin_dir)
    for command in ("bash", "sh", "timeout", "unshare", "realpath", "mount", "true"):
        os.symlink(shutil.which(command), os.path.join(bin_dir, command))
    support = os.path.join(source, "tests", "support")
    for call in ("need_netns", "private_tmp_exec %s -- true" % scratch):
        run = subprocess.run([os.path.join(bin_dir, "bash"), "-c", 'source "$1/skip.sh"; source "$1/private-tmp.sh"; '
                              + call, "_", support], env=dict(os.environ, PATH=bin_dir),
                             capture_output=True, text=True, timeout=300)
        if run.returncode != SKIP_CODE or run.stdout != "skipped: ip is not installed\n":
            fail("%s without ip: exit %d, %r" % (call, run.returncode, run.stdout + run.stderr))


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
    with tempfile.TemporaryDirectory() as scratch:
        check_listing_keeps_the_log(scratch)
        tests = list_tests(build, scratch)
        check_properties(tests, suite_timeout(source))
        check_skip_main(skip_main, scratch)
        check_discovered_cases(skip_main, source, scratch)
        check_exit_status_verdicts(source, scratch)
        check_missing_command_named(source, scratch)
        check_counting(source, scratch)
        check_namespace_tests(tests, build, source, scratch)
    print("ok")


if __name__ == "__main__":
    main()
