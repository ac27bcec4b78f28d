#!/usr/bin/env python3
"""Scenes for the natives tests, written into a folder read as a store.

  native_scenes.py messages DIR   DIR/TW/Tests/Messages.irt: Contents holding the groups Outer (with
                                  Inner, holding Leaf) and Other; Outer, Inner and Other run script
                                  handlers (base flag 0x2000) of the scene's script class Tests.Messages.
                                  Resids from 4 depth first: Outer 4, Inner 5, Leaf 6, Other 7, so
                                  their handler prefixes are "ME", "MF", "MG" and "MH".
  native_scenes.py groups DIR     DIR/TW/Tests/Groups.irt: Contents holding the group G (with the
                                  groups A, B and C) and the group Spare (with D).
  native_scenes.py mail DIR       DIR/TW/Tests/Mail.irt: Contents holding the group Box; the scene's
                                  script class Tests.Mail notes the e-mail client's results.
  native_scenes.py admin DIR      DIR/TW/Tests/Admin.irt: Contents holding the group Panel; the
                                  scene's script class Tests.Admin hears the administration client.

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


def groups(folder):
    g = ss.group("G", [ss.group("A", []), ss.group("B", []), ss.group("C", [])])
    contents = [g, ss.group("Spare", [ss.group("D", [])])]
    ss.write_scene(folder, "Groups", ss.scene_bytes("Groups", contents))


def mail(folder):
    ss.write_scene(folder, "Mail", ss.scene_bytes("Mail", [ss.group("Box", [])], classes=[("Tests.Mail", 1, True)]))


def admin(folder):
    ss.write_scene(folder, "Admin", ss.scene_bytes("Admin", [ss.group("Panel", [])], classes=[("Tests.Admin", 1, True)]))


SCENES = {"messages": messages, "groups": groups, "mail": mail, "admin": admin}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCENES:
        sys.exit(__doc__)
    SCENES[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
