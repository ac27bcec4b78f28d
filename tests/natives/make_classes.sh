#!/usr/bin/env bash
# Compiles the natives test programs in tests/natives/programs (with the stub
# ovo.lang classes of tests/ovo/programs) into tests/data/natives: javac and
# ovoconv, never a Java VM.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/ovo/make_classes.sh tests/natives/programs tests/data/natives
