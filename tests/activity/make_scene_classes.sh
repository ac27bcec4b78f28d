#!/usr/bin/env bash
# Compiles the scene scripts in tests/activity/scenes with javac (against the stub
# java.lang classes of tests/ovo/programs and the natives' com.tarnwick.Scene) and
# converts them with ovoconv into tests/data/activity-scenes. No Java VM is run.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/ovo/make_classes.sh tests/activity/scenes tests/data/activity-scenes \
    tests/natives/programs/com/tarnwick/Scene.java
