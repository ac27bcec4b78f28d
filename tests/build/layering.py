#!/usr/bin/env python3
"""Checks that the build keeps the library layers apart.

For every library of the build it takes the compile command of one of its own
sources and preprocesses two probes with it: one including a header of its own
folder (must work) and one including a header of every folder the library may
not see (each must fail). A source that climbs out of its folder with "../" is
refused too. Usage: layering.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
src = os.path.join(source, "src")
include_root = os.path.join(build, "include")
commands = json.load(open(os.path.join(build, "compile_commands.json")))

failures = []
for path, _, files in os.walk(src):
    for f in files:
        if f.endswith((".h", ".cpp", ".c", ".inc")):
            text = open(os.path.join(path, f), errors="replace").read()
            if re.search(r'#\s*include\s*"\.\./', text):
                failures.append(f"{os.path.join(path, f)} includes through ../")

folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))


def first_header(folder):
    for f in sorted(os.listdir(os.path.join(src, folder))):
        if f.endswith(".h"):
            return f"{folder}/{f}"
    return None


def command_for(folder):
    prefix = os.path.join(src, folder) + os.sep
    for entry in commands:
        if entry["file"].startswith(prefix):
            return entry
    return None


def preprocess(entry, probe):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c", entry["file"]) or a.startswith(("-MD", "-MF", "-MT", "-MQ")):
            continue
        out.append(a)
    # Drop the compiler launcher (ccache and its env wrapper) up to the compiler itself.
    while out and not re.search(r"(g\+\+|c\+\+|clang\+\+|gcc|cc|clang)(-\d+)?$", out[0]):
        out.pop(0)
    out += ["-E", "-o", os.devnull, probe]
    return subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)


checked = 0
with tempfile.TemporaryDirectory() as tmp:
    for lib in sorted(os.listdir(include_root)):
        folder = lib[3:] if lib.startswith("tw_") else lib
        entry = command_for(folder)
        if entry is None:
            continue
        visible = set(os.listdir(os.path.join(include_root, lib)))
        probe = os.path.join(tmp, f"{lib}.cpp")
        own = first_header(folder)
        if own:
            open(probe, "w").write(f'#include "{own}"\n')
            r = preprocess(entry, probe)
            if r.returncode != 0:
                failures.append(f"{lib}: its own header {own} does not compile:\n{r.stderr}")
        for other in folders:
            if other in visible:
                continue
            header = first_header(other)
            if header is None:
                continue
            open(probe, "w").write(f'#include "{header}"\n')
            r = preprocess(entry, probe)
            checked += 1
            if r.returncode == 0:
                failures.append(f"{lib} can include {header}, which is above it")
            elif "No such file" not in r.stderr:
                failures.append(f"{lib}: including {header} failed for another reason:\n{r.stderr}")

for f in failures:
    print("LAYERING:", f)
print(f"{checked} upward includes refused")
sys.exit(1 if failures or checked == 0 else 0)
