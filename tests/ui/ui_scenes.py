#!/usr/bin/env python3
"""The scenes of the user-interface batch, written from byte tables into a folder read as a store
(DIR/TW/Tests/NAME.irt, project Tests), for twscene's render and show.

  ui_scenes.py records      one line per stored panel of several format versions:
                            "panel NAME version=V bytes=HEX rect=L,T,R,B sflags=N text=T
                            rewrite=HEX|-", BYTES from the node's flag words on (the file reads
                            the resid and the name); files of 0x80009 and older hold no
                            rectangle (the panel keeps (-10, -10, 10, 10))
  ui_scenes.py sle-records  one line per stored single-line edit of several format versions:
                            "sle NAME version=V bytes=HEX hl=TEXT,BG flags=N maxchars=N rdonly=0|1
                            passwd=0|1 passchar=N text=HEX transparent=0|1 directions=HEX
                            scaling=0|1 rewrite=HEX|-" (texts as UTF-8 hex, "-" when empty); the
                            highlight colours are stored from 0x90006 on (read opaque), the edit
                            directions after 0x90018; below 0x90004 the text's style loses its
                            transparent flag, below 0x90027 AllowScalingAndRotation (0x80) is off
  ui_scenes.py scroller DIR "Scroller": a 400 x 300 view; the scrolling form "Form" at (100, 50)-(300, 250)
                            showing the 180 x 1000 panel "Content", and the scroll bar "VBar" at
                            (305, 50)-(325, 250) holding a drop behaviour, "Guide" (the whole
                            bar: a panel face and a drop behaviour) and the 20 x 30 "Thumb" (a panel face and a drag behaviour kept
                            inside the bar), sending its commands to "../Form"
  ui_scenes.py layouts DIR  "Layouts": a layout frame of each kind, each placing three panels
  ui_scenes.py panels DIR   "Panels": a 400 x 300 view; the default panels (button frame, filled)
                            "P1" at (20, 30)-(80, 70) without a caption and "P2" at
                            (120, 30)-(280, 90) with the caption "Hg" (view pixels)
  ui_scenes.py buttons DIR  "Buttons": a 400 x 300 view holding the window "Win" at (50, 50)-(350, 250)
                            with "MoveBar" (60, 55)-(340, 75) (its button behaviour "MoveB" fires
                            "DlgMove" on the press), "Field1" (60, 100)-(200, 125) and "Ok"
                            (260, 210)-(340, 240) (both TabStop; "OkB" fires "DlgClose") and the
                            dialog behaviour "Dlg" whose default button is "Ok"
  ui_scenes.py fields DIR   "Fields": a 400 x 300 view with the single-line edits "Name" at
                            (100, 85)-(300, 110), MaxChars 5, and "Upper" at (100, 145)-(300, 170),
                            SLEFlags 4 (upper case), both empty
  ui_scenes.py lb-records   one line per stored list box of several format versions: "lb NAME
                            version=V bytes=HEX columns=N rows=N cells=COLUMN:ROW:HEX,... hl=TEXT,BG
                            bg=N borders=0|1 multi=0|1 transparent=0|1 face=F points=N halign=N
                            valign=N spring=N layout=N rewrite=HEX|-"; the spring column and the
                            layout are stored from 0x90002 on (before, one more byte and the style's
                            alignments read as 0), the colours' alpha made opaque below 0x9000B
  ui_scenes.py lb DIR       "LB": a 400 x 300 view with the one-column list box "LB" at
                            (100, 40)-(300, 260) holding the items "one" to "six"
  ui_scenes.py candidates DIR
                            "Utils.ImeCandidateScene" (DIR/TW/Utils): the window "CandidateWin" with
                            the empty list box "CandidateLB" and the text "Status"
  ui_scenes.py grid DIR     "Grid": the data grid "Cells" of 3 x 3 texts
  ui_scenes.py natives DIR  "Natives": a 400 x 300 view with the empty 2 x 2 data grid "Grid", the empty
                            two-column list box "List" showing 5 rows, the multi-line edits "Notes2"
                            (version 2) and "Notes1" (version 1) both holding "old", the single-line
                            edit "Line", the text visual "Words" and the scroll bar "Bar" (0 to 100)
  ui_scenes.py field-versions
                            the format versions of the stored edits of sle-records, one a line (hex)
  ui_scenes.py fields-at VERSION DIR
                            "Fields" written at that version (hex): the edits of sle-records, named
                            after them, at (100, 20 + 40 i)-(300, 45 + 40 i); prints what each reads
                            back, one "NODE.PROPERTY=VALUE" a line (texts in UTF-8)

A window (class 21) follows its component's record with "onClose" (compact signed), the
BGFillAuthoringOnly byte and the BGFill colour (compact). A button behaviour (class 19) holds its
initial child index, StyleFlags, GroupID, its Command's and its StateNode's indexes in the string
table (all compact); a dialog behaviour (class 34) its DefaultButton's index.

A single-line edit (class 31) follows its component's record with the two highlight colours
(compact), SLEFlags (compact), MaxChars (compact signed), the read-only and password bytes, the
password character (16 bits), its text run (tests/richtext/text_records.py; font and style ids
-1 take the defaults) and the edit directions (a wide string).

A list box (class 29) follows its component's record with its width and height and a 0 (compact
signed), the highlight text and background colours (compact), the column count (compact) and each
column (a text body without alignments: the defaults row, then a row a cell), the borders,
multi-select and transparent-background bytes, the background colour (compact), the font (face,
16-bit points, from 0x9000F the leading, flags byte, float angle), the text style (two colours,
three bytes), the spring column and the column layout (compact). A data grid (class 85) holds
its row and column counts (compact signed) and every cell's text row by row.

A panel (class 33) follows the node part with the rectangle visual's record (the size-operations
byte, the rectangle: four floats around the contents' origin in the middle of the view), then
"sflags" (16 bits: 0x1 kept, 0x2 filled) and its caption (compact length and bytes). The
components and the scene's envelope are those of component_records.py and component_scenes.py.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "visuals"))
sys.path.insert(0, os.path.join(HERE, "..", "scenegraph"))
sys.path.insert(0, os.path.join(HERE, "..", "richtext"))

import component_records  # noqa: E402,F401  (the components' records, for the scenes that hold them)
import component_scenes as cs  # noqa: E402
import scene_file as sf  # noqa: E402
import shape_scenes as ss  # noqa: E402
import text_records  # noqa: E402
from make_envelope import ci, cu, text  # noqa: E402

PANEL = 33
BOX_PICK, VISIBLE_INPUT = 0x0020, 0xC000
KEPT, FILLED = 0x1, 0x2

PANELS_VIEW = (400, 300)
P1 = (20, 30, 80, 70)
P2 = (120, 30, 280, 90)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def panel(name, rect, view, caption="", sflags=KEPT | FILLED):
    """A panel over rect (view pixels) in a view of that size."""
    ox, oy = view[0] / 2.0, view[1] / 2.0
    own = bytes([0]) + f32(rect[0] - ox, rect[1] - oy, rect[2] - ox, rect[3] - oy)
    own += struct.pack("<H", sflags) + text(caption)
    return ss.Node(PANEL, name, own, baseflags=BOX_PICK | VISIBLE_INPUT)


def write(folder, name, contents, view, extra_strings=()):
    original = sf.file_bytes

    def with_stage(f):
        f["stage"] = view
        return original(f)

    sf.file_bytes = with_stage
    try:
        data = ss.scene_bytes(name, contents, extra_strings=extra_strings)
    finally:
        sf.file_bytes = original
    ss.write_scene(folder, name, data)


WINDOW, COMPONENT, BUTTON_FSM, DIALOG = 21, 12, 19, 34
COMPONENT_FLAGS = 0x4000 | 0x100 | 0x800  # group, BoxPick, ActorLocationIsCenter
TAB_STOP, CLIP_CHILDREN = 0x200, 0x400
BUTTONS_VIEW = (400, 300)
WIN = (50, 50, 350, 250)
MOVE_BAR = (60, 55, 340, 75)
FIELD1 = (60, 100, 200, 125)
OK = (260, 210, 340, 240)


def screen_component(cls, name, rect, view, children=(), flags=0, tail=b"", version=component_records.CURRENT,
                     options=0):
    """A component over rect (view pixels), located at its centre; every component of these scenes
    sits in a parent centred on the view, so world and location are around the view's middle."""
    ox, oy = view[0] / 2.0, view[1] / 2.0
    world = (rect[0] - ox, rect[1] - oy, rect[2] - ox, rect[3] - oy)
    location = ((rect[0] + rect[2]) / 2.0 - ox, (rect[1] + rect[3]) / 2.0 - oy)
    own = component_records.component_bytes(version, world, 0, options, location, (1.0, 1.0), (0, 0), False,
                                            (0.0, 0.0, 0.0, 0.0), 255)
    return ss.Node(cls, name, own + tail, children=list(children), group=True, baseflags=COMPONENT_FLAGS | flags)


def button_fsm(name, strings, style, command):
    own = cu(0) + cu(style) + cu(0) + cu(strings.index(command) if command else 0) + cu(0)
    return ss.Node(BUTTON_FSM, name, own, baseflags=0)


def dialog(name, strings, default):
    return ss.Node(DIALOG, name, cu(strings.index(default)), baseflags=0)


BUTTON_STRINGS = ["DlgMove", "DlgClose", "Ok"]


def buttons_contents(strings):
    v = BUTTONS_VIEW
    move_bar = screen_component(COMPONENT, "MoveBar", MOVE_BAR, v, [button_fsm("MoveB", strings, 2, "DlgMove")])
    field1 = screen_component(COMPONENT, "Field1", FIELD1, v, flags=TAB_STOP)
    ok = screen_component(COMPONENT, "Ok", OK, v, [button_fsm("OkB", strings, 0, "DlgClose")], flags=TAB_STOP)
    window_tail = ci(0) + bytes([0]) + cu(0xFFCCCCCC)  # the background drawn
    return [screen_component(WINDOW, "Win", WIN, v, [move_bar, field1, ok, dialog("Dlg", strings, "Ok")],
                             flags=CLIP_CHILDREN, tail=window_tail)]


def buttons(folder):
    # The records hold string indexes: the table is worked out from a first build.
    strings = ss.string_table("Buttons", buttons_contents(["", *BUTTON_STRINGS]), BUTTON_STRINGS)
    write(folder, "Buttons", buttons_contents(strings), BUTTONS_VIEW, BUTTON_STRINGS)


SLE = 31
FIELDS_VIEW = (400, 300)
NAME = (100, 85, 300, 110)
UPPER = (100, 145, 300, 170)


def sle_tail(version, colours, flags, max_chars, read_only, password, mask, content, directions):
    """The edit's own record after its component's, as a file of that version holds it."""
    own = cu(colours[0]) + cu(colours[1]) if version >= 0x90006 else b""
    own += cu(flags) + ci(max_chars) + bytes([1 if read_only else 0, 1 if password else 0])
    own += struct.pack("<H", mask) + text_records.run_record(content, font_id=-1, style_id=-1, version=version)
    if version > 0x90018:
        units = directions.encode("utf-16-le")
        own += cu(len(units) // 2) + units
    return own


def single_line_edit(name, rect, view, max_chars=100, flags=1, content=""):
    tail = sle_tail(component_records.CURRENT, (0xFFFFFFFF, 0xFF000000), flags, max_chars, False, False, 42,
                    content, "")
    return screen_component(SLE, name, rect, view, flags=TAB_STOP | CLIP_CHILDREN, tail=tail)


def fields(folder):
    write(folder, "Fields", [single_line_edit("Name", NAME, FIELDS_VIEW, max_chars=5),
                             single_line_edit("Upper", UPPER, FIELDS_VIEW, flags=4)], FIELDS_VIEW)


def fields_at(version, folder):
    """"Fields" written at an older format version, an edit of each stored form one under the other
    (named after the rows of SLE_RECORDS); prints what each reads back as NODE.PROPERTY=VALUE."""
    edits = []
    for i, (name, _, colours, flags, max_chars, read_only, password, mask, content, directions) in \
            enumerate(SLE_RECORDS):
        rect = (100, 20 + 40 * i, 300, 45 + 40 * i)
        tail = sle_tail(version, colours, flags, max_chars, read_only, password, mask, content, directions)
        edits.append(screen_component(SLE, name, rect, FIELDS_VIEW, flags=TAB_STOP, tail=tail, version=version,
                                      options=SLE_OPTIONS))
        kept = directions if version > 0x90018 else ""
        for prop, value in (("Text", content), ("MaxChars", max_chars), ("SLEFlags", flags),
                            ("ReadOnly", int(read_only)), ("AsPassword", int(password)), ("EditDirections", kept),
                            ("AllowScalingAndRotation", 1 if version >= 0x90027 else 0)):
            print("%s.%s=%s" % (name, prop, value))
    saved = ss.V
    ss.V = version
    try:
        write(folder, "Fields", edits, FIELDS_VIEW)
    finally:
        ss.V = saved


MLE = 32
NOTES_VIEW = (400, 300)
NOTES = (100, 100, 300, 200)
NOTES_BAR_WIDTH = 16
NOTES_ROWS = [str(i) for i in range(1, 13)]


def mle_tail(version, mle_version=2, colours=(0xFF000000, 0xFFFFFF00), flags=1, max_chars=10240,
             read_only=True, rows=(), autoscroll=False, transparent=False, control=0xFFFFFFFF,
             ignore_bg=False, ignore_hl=True, word_clicks=False, accept_cursor=False, prefilter=False,
             directions="", tab_size=5):
    """The multi-line edit's own record after its component's, as a file of that version holds it."""
    own = cu(colours[0]) + cu(colours[1]) if version >= 0x90006 else b""
    if version >= 0x90014:
        own += ci(mle_version)
    else:
        mle_version = 0
    own += cu(flags) + ci(max_chars) + bytes([int(read_only)]) + cu(1)
    own += text_records.body_record(list(rows), version, aligned=mle_version > 0)
    own += bytes([int(autoscroll), int(transparent)]) + cu(control)
    if version < 0x90006:
        own += cu(colours[0]) + cu(colours[1])
    own += bytes([int(ignore_bg)])
    if version >= 0x80001:
        own += bytes([int(ignore_hl)])
    if version > 0x8000B:
        own += bytes([int(word_clicks), int(accept_cursor)])
    if version > 0x90000:
        own += bytes([int(prefilter)])
    if version > 0x90022:
        units = directions.encode("utf-16-le")
        own += cu(len(units) // 2) + units + cu(tab_size)
    return own


def notes_contents(version=component_records.CURRENT):
    """The writable "Notes" edit of twelve rows with its "Scrollbar" (a guide and a thumb) at its right edge."""
    centre = centre_of(NOTES)
    bar_rect = (NOTES[2] - NOTES_BAR_WIDTH, NOTES[1], NOTES[2], NOTES[3])
    bar_centre = centre_of(bar_rect)
    half_w, half_h = NOTES_BAR_WIDTH / 2.0, (NOTES[3] - NOTES[1]) / 2.0
    guide = placed(COMPONENT, "Guide", bar_rect, bar_centre,
                   children=[panel("GuideFace", (-half_w, -half_h, half_w, half_h), (0, 0)), cs.drop("GuideDrop")])
    thumb_rect = (bar_rect[0], bar_rect[1], bar_rect[2], bar_rect[1] + 20)
    thumb = placed(COMPONENT, "Thumb", thumb_rect, bar_centre,
                   children=[panel("ThumbFace", (-half_w, -10, half_w, 10), (0, 0)), cs.drag("ThumbDrag")])
    bar = placed(SCROLLBAR, "Scrollbar", bar_rect, centre, scrollbar_tail(0, 100, 0, 20, 1, 10),
                 [cs.drop("ScrollbarDrop"), guide, thumb])
    tail = mle_tail(version, read_only=False, accept_cursor=True, rows=NOTES_ROWS)
    return [screen_component(MLE, "Notes", NOTES, NOTES_VIEW, [bar], flags=TAB_STOP, tail=tail, version=version,
                             options=SLE_OPTIONS)]


def notes(folder):
    write(folder, "Notes", notes_contents(), NOTES_VIEW)


def notes_at(version, folder):
    """"Notes" written at an older format version (hex); the edit keeps its rows, its bar and its
    writable caret where the version stores them."""
    saved = ss.V
    ss.V = version
    try:
        write(folder, "Notes", notes_contents(version), NOTES_VIEW)
    finally:
        ss.V = saved


def panels(folder):
    write(folder, "Panels", [panel("P1", P1, PANELS_VIEW), panel("P2", P2, PANELS_VIEW, "Hg")], PANELS_VIEW)


# ---- components

COMPONENT, FORM, SCROLLBAR, DRAG = 12, 23, 27, 61
CENTRED, CLIP_CHILDREN = 0x800, 0x400
SCROLLER_VIEW = (400, 300)
FORM_RECT = (100, 50, 300, 250)
CONTENT = (180, 1000)
VBAR_RECT = (305, 50, 325, 250)
THUMB = (20, 30)


def centre_of(rect):
    return ((rect[0] + rect[2]) / 2.0, (rect[1] + rect[3]) / 2.0)


def placed(kind, name, rect, around, own_tail=b"", children=(), clip=False):
    """A component of the class over rect (view pixels), located at its centre; around is the
    view point its parent places children around (the contents' origin, or the parent's centre)."""
    cx, cy = centre_of(rect)
    world = (rect[0] - around[0], rect[1] - around[1], rect[2] - around[0], rect[3] - around[1])
    own = cs.component_bytes(world, (cx - around[0], cy - around[1])) + own_tail
    flags = 0x4000 | cs.BOX_PICK | CENTRED | (CLIP_CHILDREN if clip else 0)
    return ss.Node(kind, name, own, children=list(children), group=True, baseflags=flags)


def form_tail():
    # "viewportWorldConstrain" (recomputed from the children), "unitsPerPixel", rotation, borders.
    return f32(0, 0, 0, 0) + f32(1.0, 1.0) + f32(0.0) + f32(0, 0, 0, 0)


def scrollbar_tail(minimum, maximum, value, thumb, unit, page, direction=0, target="", insets=None):
    out = f32(minimum, maximum, value, thumb, unit, page) + bytes([direction]) + text(target)
    return out + (bytes([1]) + f32(*insets) if insets else bytes([0]))


def scroller(folder):
    origin = (SCROLLER_VIEW[0] / 2.0, SCROLLER_VIEW[1] / 2.0)
    content = panel("Content", (0, 0) + CONTENT, (0, 0))  # in the form's content coordinates
    form = placed(FORM, "Form", FORM_RECT, origin, form_tail(), [content], clip=True)
    bar_centre = centre_of(VBAR_RECT)
    # The guide's drop behaviour takes the thumb where it is let go (and would give the track its insets).
    guide = placed(COMPONENT, "Guide", VBAR_RECT, bar_centre,
                   children=[panel("GuideFace", (-10, -100, 10, 100), (0, 0)), cs.drop("GuideDrop")])
    thumb_rect = (VBAR_RECT[0], VBAR_RECT[1], VBAR_RECT[0] + THUMB[0], VBAR_RECT[1] + THUMB[1])
    thumb = placed(COMPONENT, "Thumb", thumb_rect, bar_centre,
                   children=[panel("ThumbFace", (-10, -15, 10, 15), (0, 0)), cs.drag("ThumbDrag")])
    # The bar's drop behaviour is where the thumb's drag reports (it looks for one from the thumb up).
    bar = placed(SCROLLBAR, "VBar", VBAR_RECT, origin, scrollbar_tail(0, 100, 0, 0, 1, 10, target="../Form"),
                 [cs.drop("VBarDrop"), guide, thumb])
    write(folder, "Scroller", [form, bar], SCROLLER_VIEW)


# ---- layout frames

LAYOUT_FRAME = 73


def layout_record(kind):
    """The layout's record after its type byte: "inserts", then the kind's own fields."""
    out = f32(1, 1, 1, 1)
    if kind == 2:  # flow: alignment, row pad, column pad
        out += bytes([9]) + struct.pack("<hh", 1, 1)
    elif kind == 3:  # tiler: maximum rows, pads
        out += struct.pack("<hhh", 3, 2, 2)
    elif kind == 5:  # grid: rows, columns, pads, alignment
        out += struct.pack("<hhhh", 3, 2, 1, 1) + bytes([9])
    return out


def layouts(folder):
    """"Layouts": a layout frame of each kind (1 fixed to 6 box) in a 400 x 300 view, each placing
    three panels (the box's named "TL", "C" and "BR")."""
    frames = []
    for kind in range(1, 7):
        names = ("TL", "C", "BR") if kind == 6 else ("A%d" % kind, "B%d" % kind, "C%d" % kind)
        children = [panel(n, (0, 0, 10 + 5 * i, 8 + 3 * i), (0, 0)) for i, n in enumerate(names)]
        left = 10 + 64 * (kind - 1)
        own = f32(left - 200, -100, left - 200 + 60, -40) + bytes([0, 0, 0, kind]) + layout_record(kind) + f32(0.0)
        frames.append(ss.Node(LAYOUT_FRAME, "Frame%d" % kind, own, children=children, group=True, baseflags=0x4000))
    write(folder, "Layouts", frames, (400, 300))


SCENES = {"panels": panels, "scroller": scroller, "layouts": layouts, "buttons": buttons, "fields": fields,
          "notes": notes}

RECORDS = [
    # name, version, rectangle or None, sflags, caption
    ("without-rectangle", 0x80009, None, KEPT, "Old"),
    ("first-rectangle", 0x8000A, (1.5, -2.0, 30.0, 40.25), KEPT | FILLED, "Mid"),
    ("current", component_records.CURRENT, (-50.0, -20.0, 50.0, 20.0), FILLED, "Now"),
    ("unfilled-no-caption", component_records.CURRENT, (0.0, 0.0, 8.0, 8.0), KEPT, ""),
]


def records():
    from node_records import node_part
    for name, version, rect, sflags, caption in RECORDS:
        head = node_part(9, 1, BOX_PICK | VISIBLE_INPUT, 0x0004, 0, version)
        own = bytes([0]) + (f32(*rect) if rect else b"") + struct.pack("<H", sflags) + text(caption)
        data = head + own
        read_rect = rect if rect else (-10.0, -10.0, 10.0, 10.0)
        rewrite = data[2:].hex() if version == component_records.CURRENT else "-"
        print("panel %s version=%x bytes=%s rect=%s sflags=%d text=%s rewrite=%s" % (
            name, version, data[2:].hex(), ",".join("%g" % v for v in read_rect), sflags, caption or "-", rewrite))


SLE_RECORDS = [
    # name, version, highlight colours, flags, maxchars, read-only, password, mask, text, directions
    ("oldest", 0x90003, (0x00FF0000, 0x80112233), 4, 7, True, False, 0x23, "Ab\u00e9", ""),
    ("no-directions", 0x90018, (0x00FF0000, 0x80112233), 8, -1, False, True, 0x2022, "pw", ""),
    ("directions-no-scaling", 0x90026, (0x7F00FF00, 0x00000000), 1, 100, False, False, 42, "",
     "Your name \u20ac"),
    ("current", component_records.CURRENT, (0xFFFFFFFF, 0xFF000000), 0x31, 5, False, False, 42, "abc",
     "Type"),
]
SLE_OPTIONS = 0x0280  # TabStop, AllowScalingAndRotation


def hex_text(value):
    return value.encode("utf-8").hex() if value else "-"


def sle_records():
    from node_records import group_part, node_part
    for name, version, colours, flags, max_chars, read_only, password, mask, content, directions in SLE_RECORDS:
        head = node_part(9, 1, COMPONENT_FLAGS, 0x0004, 0, version) + group_part(False, 0.0, 0.0, [], 1000, version)
        own = component_records.component_bytes(version, (0, 0, 200, 25), 0, SLE_OPTIONS, (100.0, 12.5),
                                                (1.0, 1.0), (0, 2), False, (0, 0, 0, 0), 255)
        own += sle_tail(version, colours, flags, max_chars, read_only, password, mask, content, directions)
        data = head + own
        read_colours = [c | 0xFF000000 for c in colours] if version >= 0x90006 else [0xFFFFFFFF, 0xFF000000]
        rewrite = data[2:].hex() if version == component_records.CURRENT else "-"
        print("sle %s version=%x bytes=%s hl=%x,%x flags=%d maxchars=%d rdonly=%d passwd=%d passchar=%d text=%s "
              "transparent=%d directions=%s scaling=%d rewrite=%s" % (
                  name, version, data[2:].hex(), read_colours[0], read_colours[1], flags, max_chars, read_only,
                  password, mask, hex_text(content), 0 if version < 0x90004 else 1,
                  hex_text(directions if version > 0x90018 else ""), 1 if version >= 0x90027 else 0, rewrite))


MLE_RECORDS = [
    # name, version, edit version, rows, control colour, highlight colours, directions, tab size
    ("before-ignore-text", 0x80000, 0, ["old", "rows"], 0xFFC0C0C0, (0xFF808080, 0xFF404040), "", 5),
    ("before-word-clicks", 0x8000B, 0, ["a b"], 0xFFC0C0C0, (0xFF808080, 0xFF404040), "", 5),
    ("colours-in-base", 0x90006, 0, ["one"], 0xFFC0C0C0, (0xFF808080, 0xFF404040), "", 5),
    ("version-stored", 0x90014, 2, ["x", "y", "z"], 0xFFC0C0C0, (0xFF808080, 0xFF404040), "", 5),
    ("before-directions", 0x90022, 2, ["dir"], 0x7FC0C0C0, (0xFF808080, 0xFF404040), "", 5),
    ("before-scaling", 0x90027, 2, ["", "gap"], 0x7FC0C0C0, (0xFF808080, 0xFF404040), "Say \u20ac", 7),
    ("current", component_records.CURRENT, 2, ["now", "then"], 0x7FC0C0C0, (0xFF808080, 0xFF404040), "Hi", 3),
    ("current-plain", component_records.CURRENT, 0, ["plain", "body"], 0xFFC0C0C0, (0xFF808080, 0xFF404040),
     "", 5),
]


def mle_records():
    """One line per stored multi-line edit: what its record holds and what reading it must give."""
    from node_records import group_part, node_part
    for name, version, mle_version, rows, control, colours, directions, tab in MLE_RECORDS:
        head = node_part(9, 1, COMPONENT_FLAGS, 0x0004, 0, version) + group_part(True, 0.0, 0.0, [], 1000, version)
        own = component_records.component_bytes(version, (0, 0, 200, 150), 0, SLE_OPTIONS, (100.0, 75.0),
                                                (1.0, 1.0), (0, 2), False, (0, 0, 0, 0), 255)
        own += mle_tail(version, mle_version, colours, flags=3, max_chars=99, read_only=False, rows=rows,
                        autoscroll=True, transparent=True, control=control, ignore_bg=True, ignore_hl=True,
                        word_clicks=True, accept_cursor=True, prefilter=True, directions=directions, tab_size=tab)
        data = head + own
        stored = version >= 0x90014
        kept_control = control | 0xFF000000 if version <= 0x9000A else control
        print("mle %s version=%x bytes=%s mleversion=%d flags=3 maxchars=99 text=%s control=%x hl=%x,%x "
              "ignorehl=%d trackwd=%d accept=%d prefilter=%d directions=%s tab=%d scaling=%d rewrite=%s" % (
                  name, version, data[2:].hex(), mle_version if stored else 0, hex_text("\r\n".join(rows)),
                  kept_control, colours[0], colours[1], 1 if version >= 0x80001 else 0,
                  1 if version > 0x8000B else 0, 1 if version > 0x8000B else 0, 1 if version > 0x90000 else 0,
                  hex_text(directions if version > 0x90022 else ""), tab if version > 0x90022 else 5,
                  1 if version >= 0x90027 else 0, data[2:].hex() if version == component_records.CURRENT else "-"))


# ---- list boxes, the input-method candidate scene and a data grid

LIST_BOX, VISUAL_TEXT, DATA_GRID = 29, 39, 85
LB_VIEW = (400, 300)
LB_RECT = (100, 40, 300, 260)
LB_ITEMS = ["one", "two", "three", "four", "five", "six"]
LB_FONT = ("DejaVu Sans", 16)
SPRING_FROM, LIST_ALPHA_FROM, LEADING_FROM, COLOUR_ORDER_FROM = 0x90002, 0x9000B, 0x9000F, 0x90010


def column_record(items, version):
    """A list column: the defaults row, then one row a cell, each a single run that does not end a
    line (fonts and styles -1: the file's defaults), the run kinds stored above 0x80009."""
    def row(content):
        out = cu(0xFFFFFFFF) + cu(0xFFFFFFFF) + cu(0 if content is None else 1)
        if content is not None:
            out += (cu(0) if version > 0x80009 else b"")
            out += text_records.run_record(content, font_id=-1, style_id=-1, version=version)
        return out

    return cu(len(items) + 1) + row(None) + b"".join(row(item) for item in items)


def font_desc(version, face, points, leading=0, flags=0, angle=0.0):
    out = text(face) + struct.pack("<h", points)
    if version >= LEADING_FROM:
        out += ci(leading)
    return out + bytes([flags]) + f32(angle)


def list_tail(version, size, columns, hilite=(0xFFFFFFFF, 0xFF000000), bg=0xFFFFFFFF, borders=False,
              multi=False, transparent=False, font=LB_FONT, style=(0xFF000000, 0xFFFFFFFF, True, 0, 0),
              spring=0, layout=0):
    """The list box's own record after its component's, as a file of that version holds it."""
    own = ci(int(size[0])) + ci(int(size[1])) + ci(0) + cu(hilite[0]) + cu(hilite[1]) + cu(len(columns))
    own += b"".join(column_record(items, version) for items in columns)
    own += bytes([int(borders), int(multi), int(transparent)]) + cu(bg)
    if version < SPRING_FROM:
        own += bytes([0])
    own += font_desc(version, *font) + cu(style[0]) + cu(style[1]) + bytes([int(style[2]), style[3], style[4]])
    if version >= SPRING_FROM:
        own += cu(spring) + cu(layout)
    return own


def lb(folder):
    """"LB": a 400 x 300 view with the one-column list box "LB" at (100, 40)-(300, 260) holding the items
    "one" to "six" (DejaVu Sans 16, black on white; selected rows white on black)."""
    tail = list_tail(component_records.CURRENT, (LB_RECT[2] - LB_RECT[0], LB_RECT[3] - LB_RECT[1]), [LB_ITEMS])
    write(folder, "LB", [screen_component(LIST_BOX, "LB", LB_RECT, LB_VIEW, tail=tail)], LB_VIEW)


def visual_text(name, rect, view, words):
    """A text visual over rect (view pixels) in its parent centred on the view; the file's default
    font and style, no highlight."""
    ox, oy = view[0] / 2.0, view[1] / 2.0
    own = bytes([0]) + f32(rect[0] - ox, rect[1] - oy, rect[2] - ox, rect[3] - oy) + text(words)
    own += cu(0xFFFFFFFF) + cu(0xFFFFFFFF) + cu(0) + cu(0)
    return ss.Node(VISUAL_TEXT, name, own, baseflags=0)


CANDIDATE_VIEW = (240, 200)


def candidates(folder):
    """"Utils.ImeCandidateScene" (DIR/TW/Utils/ImeCandidateScene.irt): the window "CandidateWin" over the
    whole 240 x 200 view holding the empty list box "CandidateLB" and the text "Status" under it."""
    v = CANDIDATE_VIEW
    box = (10, 10, 230, 160)
    tail = list_tail(component_records.CURRENT, (box[2] - box[0], box[3] - box[1]), [[]], font=("DejaVu Sans", 12))
    children = [screen_component(LIST_BOX, "CandidateLB", box, v, tail=tail),
                visual_text("Status", (10, 168, 230, 190), v, "")]
    window_tail = ci(0) + bytes([0]) + cu(0xFFF0F0F0)
    contents = [screen_component(WINDOW, "CandidateWin", (0, 0) + v, v, children, flags=CLIP_CHILDREN,
                                 tail=window_tail)]
    original = sf.file_bytes

    def in_utils(f):
        f["project"] = "Utils"
        return original(f)

    sf.file_bytes = in_utils
    try:
        write(folder, "ImeCandidateScene", contents, v)
    finally:
        sf.file_bytes = original
    os.makedirs(os.path.join(folder, "TW", "Utils"), exist_ok=True)
    os.replace(os.path.join(folder, "TW", "Tests", "ImeCandidateScene.irt"),
               os.path.join(folder, "TW", "Utils", "ImeCandidateScene.irt"))


GRID_CELLS = [["name", "score", ""], ["Ann", "12", "x"], ["Bo \u00e9", "7", ""]]


def grid(folder):
    """"Grid": a data grid "Cells" of three rows and three columns (UTF-8 texts, one empty)."""
    own = ci(len(GRID_CELLS)) + ci(len(GRID_CELLS[0])) + b"".join(text(c) for row in GRID_CELLS for c in row)
    write(folder, "Grid", [ss.Node(DATA_GRID, "Cells", own, baseflags=0)], (200, 200))


SCENES.update({"lb": lb, "candidates": candidates, "grid": grid})

NATIVES_VIEW = (400, 300)
NATIVES_LIST = (10, 10, 190, 95)


def natives(folder):
    """"Natives": the controls the natives scripts work on (see the usage above)."""
    v = NATIVES_VIEW
    grid_cells = ci(2) + ci(2) + b"".join(text("") for _ in range(4))
    list_size = (NATIVES_LIST[2] - NATIVES_LIST[0], NATIVES_LIST[3] - NATIVES_LIST[1])
    contents = [
        ss.Node(DATA_GRID, "Grid", grid_cells, baseflags=0),
        screen_component(LIST_BOX, "List", NATIVES_LIST, v,
                         tail=list_tail(component_records.CURRENT, list_size, [[], []])),
        screen_component(MLE, "Notes2", (200, 10, 390, 60), v, flags=TAB_STOP, options=SLE_OPTIONS,
                         tail=mle_tail(component_records.CURRENT, mle_version=2, read_only=False, rows=["old"])),
        screen_component(MLE, "Notes1", (200, 70, 390, 120), v, flags=TAB_STOP, options=SLE_OPTIONS,
                         tail=mle_tail(component_records.CURRENT, mle_version=1, read_only=False, rows=["old"])),
        single_line_edit("Line", (10, 130, 190, 155), v),
        visual_text("Words", (10, 170, 190, 195), v, "Hello"),
        placed(SCROLLBAR, "Bar", (370, 130, 390, 290), (v[0] / 2.0, v[1] / 2.0), scrollbar_tail(0, 100, 0, 20, 1, 10)),
    ]
    write(folder, "Natives", contents, v)


SCENES["natives"] = natives


def stored_colour(c, version):
    """What reading a list box colour gives: red and blue exchanged below 0x90010, an opaque alpha
    below 0x9000B (the alpha byte before 0x9000A was a transparency flag, made opaque by the list)."""
    if version < COLOUR_ORDER_FROM:
        c = (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF)
    if version < LIST_ALPHA_FROM:
        c |= 0xFF000000
    return c


LB_RECORDS = [
    # name, version, columns, hilite, bg, borders, multi, transparent, font, style, spring, layout
    ("before-spring", 0x90001, [["a", "bb"], ["1", "22"]], (0x00332211, 0x00665544), 0x00998877, True, False, False,
     ("Old Face", 11), (0x00CCBBAA, 0x00000000, False, 2, 1), 0, 0),
    ("before-alpha", 0x9000A, [["x\u00e9"], ["y"], ["z"]], (0x80332211, 0x10665544), 0x7F998877, False, True, True,
     ("Mid", 9), (0x80CCBBAA, 0x00102030, True, 1, 2), 2, 1),
    ("current", component_records.CURRENT, [["one", "two"], ["1", "2"]], (0xFF112233, 0x80445566), 0x7F778899, True,
     True, False, ("DejaVu Sans", 14), (0xFF000000, 0xFFFFFFFF, True, 1, 0), 1, 2),
]


def lb_records():
    """One line per stored list box: what its record holds and what reading it must give
    (cells as "COLUMN:ROW:HEX" of UTF-8, colours in hex)."""
    from node_records import group_part, node_part
    for name, version, columns, hilite, bg, borders, multi, transparent, font, style, spring, layout in LB_RECORDS:
        head = node_part(9, 1, COMPONENT_FLAGS, 0x0004, 0, version) + group_part(True, 0.0, 0.0, [], 1000, version)
        own = component_records.component_bytes(version, (0, 0, 200, 150), 0, 0, (100.0, 75.0), (1.0, 1.0),
                                                (0, 0), False, (0, 0, 0, 0), 255)
        own += list_tail(version, (200, 150), columns, hilite, bg, borders, multi, transparent, font, style, spring,
                         layout)
        data = head + own
        old = version < SPRING_FROM
        cells = ",".join("%d:%d:%s" % (c, r, item.encode("utf-8").hex() or "-")
                         for c, items in enumerate(columns) for r, item in enumerate(items))
        print("lb %s version=%x bytes=%s columns=%d rows=%d cells=%s hl=%x,%x bg=%x borders=%d multi=%d "
              "transparent=%d face=%s points=%d halign=%d valign=%d spring=%d layout=%d rewrite=%s" % (
                  name, version, data[2:].hex(), len(columns), len(columns[0]), cells,
                  stored_colour(hilite[0], version), stored_colour(hilite[1], version), stored_colour(bg, version),
                  borders, multi, transparent, font[0].replace(" ", "_"), font[1], 0 if old else style[3],
                  0 if old else style[4], 0 if old else spring, 0 if old else layout,
                  data[2:].hex() if version == component_records.CURRENT else "-"))


def main():
    if sys.argv[1:] == ["records"]:
        records()
        return 0
    if sys.argv[1:] == ["sle-records"]:
        sle_records()
        return 0
    if sys.argv[1:] == ["mle-records"]:
        mle_records()
        return 0
    if sys.argv[1:] == ["lb-records"]:
        lb_records()
        return 0
    if sys.argv[1:] == ["note-versions"]:
        print("\n".join("%x" % v for v in sorted({r[1] for r in MLE_RECORDS})))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "notes-at":
        os.makedirs(sys.argv[3], exist_ok=True)
        notes_at(int(sys.argv[2], 16), sys.argv[3])
        return 0
    if sys.argv[1:] == ["field-versions"]:
        print("\n".join("%x" % r[1] for r in SLE_RECORDS))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "fields-at":
        os.makedirs(sys.argv[3], exist_ok=True)
        fields_at(int(sys.argv[2], 16), sys.argv[3])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] in SCENES:
        os.makedirs(sys.argv[2], exist_ok=True)
        SCENES[sys.argv[1]](sys.argv[2])
        return 0
    sys.exit("usage: ui_scenes.py records | sle-records | mle-records | lb-records | field-versions | note-versions | "
             "fields-at VERSION DIR | notes-at VERSION DIR | %s DIR"
             % "|".join(SCENES))


if __name__ == "__main__":
    sys.exit(main())
