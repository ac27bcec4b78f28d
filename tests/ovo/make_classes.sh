#!/usr/bin/env bash
# Compiles the test programs in tests/ovo/programs with javac (against the stub
# java.lang classes there, never the JDK's) and converts them with ovoconv into
# the Ovo class files committed in tests/data/ovo. No Java VM is run.
# Another folder's programs: make_classes.sh PROGRAMS OUT [SOURCE.java...] (the stubs
# here and the further sources come along).
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v javac >/dev/null || ./scripts/setup --jdk
build=$(./scripts/configure -j3 --target ovoconv | tail -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/classes" "$work/none"
# -source/-target 7 keep the class files free of newer instructions; an empty boot
# class path makes the stubs the only platform classes.
javac -source 7 -target 7 -Xlint:-options -g:none -bootclasspath "$work/none" -d "$work/classes" \
    $(find ${1:+tests/ovo/programs/java} "${1:-tests/ovo/programs}" -name '*.java' | LC_ALL=C sort) "${@:3}"

out=${2:-tests/data/ovo}
rm -rf "$out"
mkdir -p "$out"
"$build/tools/ovoconv" -o "$out" $(find "$work/classes" -name '*.class' | LC_ALL=C sort)
