#!/usr/bin/env python3
"""Skips are reported as skips.

Every test of the build whose script needs network namespaces (it sources
tests/support/need_netns.sh) is run where `unshare` is refused (a stand-in on PATH): it
must end with 77, and CTest must know 77 as its SKIP_RETURN_CODE. scripts/run-ctest, which
scripts/test and .ci/run use, must count the skipped tests of a small project of its own
and keep ctest's exit status.

  skips.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

SKIP_CODE = 77


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def needs_namespaces(command, source):
    for arg in command:
        if arg.startswith(os.path.join(source, "tests")) and arg.endswith(".sh") and os.path.isfile(arg):
            with open(arg, encoding="utf-8", errors="replace") as f:
                if "support/need_netns.sh" in f.read():
                    return True
    return False


def check_namespace_tests(build, source, scratch):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                             timeout=300, check=True)
    tests = [t for t in json.loads(listing.stdout)["tests"] if needs_namespaces(t.get("command", []), source)]
    # Those of net, natives, supervisor and e2e that were there when this test was written.
    if len(tests) < 7:
        fail("only %d tests need network namespaces: %s" % (len(tests), [t["name"] for t in tests]))
    refused = os.path.join(scratch, "bin")
    os.mkdir(refused)
    with open(os.path.join(refused, "unshare"), "w") as f:
        f.write("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")
    os.chmod(os.path.join(refused, "unshare"), 0o755)
    for test in tests:
        props = properties(test)
        if props.get("SKIP_RETURN_CODE") != SKIP_CODE:
            fail("%s: SKIP_RETURN_CODE is %s" % (test["name"], props.get("SKIP_RETURN_CODE")))
        env = dict(os.environ)
        for entry in props.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        env["PATH"] = refused + os.pathsep + env.get("PATH", "")
        run = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY", build), env=env,
                             capture_output=True, text=True, timeout=120)
        if run.returncode != SKIP_CODE:
            fail("%s without namespaces: exit %d\n%s%s" % (test["name"], run.returncode, run.stdout, run.stderr))


def check_counting(source, scratch):
    project = os.path.join(scratch, "project")
    os.mkdir(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("""cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo ok")
add_test(NAME skips_by_code COMMAND sh -c "echo skipped; exit 77")
set_tests_properties(skips_by_code PROPERTIES SKIP_RETURN_CODE 77 PASS_REGULAR_EXPRESSION "^ok\\n$")
add_test(NAME skips_by_text COMMAND sh -c "echo '[  SKIPPED ] A.B'")
set_tests_properties(skips_by_text PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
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
                       capture_output=True, timeout=120, check=True)
        run = subprocess.run([run_ctest, "-j2"], cwd=build, capture_output=True, text=True, timeout=120)
        last = run.stdout.rstrip("\n").split("\n")[-1]
        if last != "Skipped tests: 2":
            fail("run-ctest with failure=%s ends with %r:\n%s" % (failure, last, run.stdout))
        if (run.returncode == 0) == failure:
            fail("run-ctest with failure=%s: exit %d" % (failure, run.returncode))


def main():
    build, source = (os.path.abspath(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as scratch:
        check_counting(source, scratch)
        check_namespace_tests(build, source, scratch)
    print("ok")


if __name__ == "__main__":
    main()
