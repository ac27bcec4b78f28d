#!/usr/bin/env bash
# Compiles the demo scenes' scripts in tools/demo-data/scripts with javac against the
# class-library stubs of tests/natives/programs (and the java.lang stubs of
# tests/ovo/programs), then converts them with ovoconv into tools/demo-data/classes:
# the scripts' classes, the java.lang stubs the machine starts from and every
# class-library stub the scripts name, nothing else. No Java VM runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v javac >/dev/null || ./scripts/setup --jdk
build=$(./scripts/configure -j3 --target ovoconv | tail -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stubs" "$work/classes" "$work/none"
cp -r tests/ovo/programs/java "$work/stubs/"
cp -r tests/natives/programs/java tests/natives/programs/com "$work/stubs/"
# -source/-target 7 keep the class files free of newer instructions; an empty boot
# class path makes the stubs the only platform classes; through the source path javac
# compiles exactly the stubs the scripts name.
javac -source 7 -target 7 -Xlint:-options -g:none -bootclasspath "$work/none" -sourcepath "$work/stubs" \
    -implicit:class -d "$work/classes" $(find "$work/stubs/java/lang" tools/demo-data/scripts -name '*.java' | LC_ALL=C sort)

out=tools/demo-data/classes
rm -rf "$out"
mkdir -p "$out"
"$build/tools/ovoconv" -o "$out" $(find "$work/classes" -name '*.class' | LC_ALL=C sort)
ls "$out"
