#!/usr/bin/env python3
"""The fuzz build, configured as docs/development.md gives it (clang, the TW_CMAKE_ARGS of
its "Fuzzing" section), compiles: every file it compiles (the libraries and the fuzz
targets) passes clang's front end (-fsyntax-only: what a compiler accepts is decided
there; code generation and linking are the same for code gcc and clang both accept).
The normal build uses gcc, which accepts C++ that clang rejects (a lambda capturing a
structured binding before clang 16), so without this nothing would see the fuzz build
break.

The check does not depend on the build it runs from: a sanitizer build's run leaves it
to the plain build's (exit 77), and so does a machine without clang (scripts/setup
installs it).

  build_compiles.py SOURCE_DIR SANITIZERS MAX_JOBS   (as many at once as the processors it may
                                                    run on allow, at most MAX_JOBS)
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP_CODE = 77


def documented_configure(source):
    """The environment and TW_CMAKE_ARGS of the fuzz build's configure line in the docs."""
    with open(os.path.join(source, "docs", "development.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Fuzzing", 1)[-1]
    line = re.search(r'TW_CMAKE_ARGS="([^"]*)"\s*\\?\s*\n\s*((?:\w+=\S+\s+)*)\./scripts/configure', section)
    if not line:
        print("FAIL: docs/development.md gives no fuzz build configure line (TW_CMAKE_ARGS=\"...\" ./scripts/configure)")
        sys.exit(1)
    env = dict(pair.split("=", 1) for pair in line.group(2).split())
    return shlex.split(line.group(1)), env


def syntax_only(entry):
    """The compile command of one file with clang's front end alone; its errors or ""."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        else:
            kept.append(a)
    run = subprocess.run(kept + ["-fsyntax-only"], cwd=entry["directory"], capture_output=True, text=True,
                         timeout=3600)
    return "" if run.returncode == 0 else (run.stderr or run.stdout or "exit %d" % run.returncode)


def main():
    source, sanitizers = os.path.abspath(sys.argv[1]), sys.argv[2]
    jobs = min(int(sys.argv[3]), len(os.sched_getaffinity(0)))
    if sanitizers:
        print("skipped: the fuzz build is checked by the plain build's run")
        sys.exit(SKIP_CODE)
    cmake_args, env_pairs = documented_configure(source)
    env = dict(os.environ)
    env.update(env_pairs)
    for tool in ("CC", "CXX"):
        if tool in env and not shutil.which(env[tool]):
            print("skipped: %s is not installed (./scripts/setup installs it)" % env[tool])
            sys.exit(SKIP_CODE)
    with tempfile.TemporaryDirectory() as build:
        configure = subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
                                   + cmake_args, env=env, capture_output=True, text=True, timeout=3600)
        if configure.returncode != 0:
            print("FAIL: the fuzz build does not configure:\n" + configure.stdout + configure.stderr)
            sys.exit(1)
        with open(os.path.join(build, "compile_commands.json")) as f:
            entries = json.load(f)
        if not any(e["file"].endswith("_fuzz.cpp") for e in entries):
            print("FAIL: the fuzz build compiles no fuzz target")
            sys.exit(1)
        # Sources the build generates (the SOAP binding) are made first.
        generated = sorted({os.path.relpath(e["file"], build) for e in entries if not os.path.exists(e["file"])})
        if generated:
            made = subprocess.run(["cmake", "--build", build, "--target"] + generated, env=env, capture_output=True,
                                  text=True, timeout=3600)
            if made.returncode != 0:
                print("FAIL: the fuzz build's generated sources:\n" + made.stdout + made.stderr)
                sys.exit(1)
        failed = []
        with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
            for entry, errors in zip(entries, pool.map(syntax_only, entries)):
                if errors:
                    failed.append((entry["file"], errors))
        for name, errors in failed[:5]:
            print("FAIL: %s does not compile with %s:\n%s" % (name, env.get("CXX", "c++"), errors[:4000]))
        if failed:
            print("%d of %d files of the fuzz build do not compile" % (len(failed), len(entries)))
            sys.exit(1)
        print("%d files of the fuzz build compile with %s" % (len(entries), env.get("CXX", "c++")))
    print("ok")


if __name__ == "__main__":
    main()
