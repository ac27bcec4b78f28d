#!/usr/bin/env python3
"""Scenes for the natives tests, written into a folder read as a store.

  native_scenes.py messages DIR   DIR/TW/Tests/Messages.irt: Contents holding the groups Outer (with
                                  Inner, holding Leaf) and Other; Outer, Inner and Other run script
                                  handlers (base flag 0x2000) of the scene's script class Tests.Messages.
                                  Resids from 4 depth first: Outer 4, Inner 5, Leaf 6, Other 7, so
                                  their handler prefixes are "ME", "MF", "MG" and "MH".

The files are made by tests/visuals/shape_scenes.py's writer on tests/scenegraph/scene_file.py.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "visuals"))

import shape_scenes as ss  # noqa: E402

HANDLERS = 0x2000


def handled(name, children=()):
    node = ss.group(name, list(children))
    node.baseflags |= HANDLERS
    return node


def messages(folder):
    contents = [handled("Outer", [handled("Inner", [ss.group("Leaf", [])])]), handled("Other")]
    ss.write_scene(folder, "Messages", ss.scene_bytes("Messages", contents, classes=[("Tests.Messages", 1, True)]))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("messages",):
        sys.exit(__doc__)
    messages(sys.argv[2])


if __name__ == "__main__":
    main()
