#!/usr/bin/env bash
# Compiles the natives test programs in tests/natives/programs into
# tests/data/natives with javac and ovoconv, never a Java VM. The stub java.lang
# classes of tests/ovo/programs come along; a stub of the same name here (String,
# with its natives) takes their place.
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v javac >/dev/null || ./scripts/setup --jdk
build=$(./scripts/configure -j3 --target ovoconv | tail -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/classes" "$work/none"
cp -r tests/ovo/programs/java "$work/src/"
cp -r tests/natives/programs/. "$work/src/"
# -source/-target 7 keep the class files free of newer instructions; an empty boot
# class path makes the stubs the only platform classes.
javac -source 7 -target 7 -Xlint:-options -g:none -bootclasspath "$work/none" -d "$work/classes" \
    $(find "$work/src" -name '*.java' | LC_ALL=C sort)

out=tests/data/natives
rm -rf "$out"
mkdir -p "$out"
"$build/tools/ovoconv" -o "$out" $(find "$work/classes" -name '*.class' | LC_ALL=C sort)
