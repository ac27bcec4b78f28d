#!/usr/bin/env python3
"""An independent decoder of the "Email" requests the client sends, as tw-standin
--dump-dir writes them ("Email.<command>.<n>": one whole message each).

    mail_bytes.py FILE [--expect TEXT]

Reads the message by its command ("batchSendMail", "saveDrafts", "sendMail",
"retrieveHeaders", "retrieveMsg", "queryUserData", "queryUserID", "markMsg..."),
checks every tag (inside a vector longs, chars and bools carry none), that the values
end at the end marker, and prints them one per line. With --expect, that line must be
among them. Exit 0 when the bytes are well formed, 1 when not.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import twwire  # noqa: E402


def address(r, depth):
    return {"id": r.value("long", depth), "lookupName1": r.value("string", depth).decode(),
            "lookupName2": r.value("string", depth).decode(), "displayName": r.value("string", depth).decode(),
            "userFlag": r.value("bool", depth), "extraFlag": r.value("bool", depth)}


def sent_time(r, depth):
    # The time keeps its tag inside a vector too; a long stands for it as well.
    tag = r.take(1)[0]
    if tag == 17 or tag == 2:
        return r.unpack("I")
    if tag == 18:
        return r.unpack("q")
    raise twwire.Mismatch("tag %d for the sent time at %d" % (tag, r.pos - 1))


def vector(r, depth, element):
    r.tag(10)
    count = r.unpack("I")
    if count > r.remaining():
        raise twwire.Mismatch("a vector of %d in %d bytes" % (count, r.remaining()))
    return [element(r, depth + 1) for _ in range(count)]


def message(r, depth):
    m = {"id": r.value("long", depth), "from": address(r, depth)}
    m["toList"] = vector(r, depth, address)
    m["subject"] = r.value("string", depth).decode()
    m["sentTime"] = sent_time(r, depth)
    m["messageFlag"] = r.value("char", depth)
    m["messageLoaded"] = r.value("bool", depth)
    m["message"] = r.value("string", depth).decode()
    m["changedOffline"] = r.value("bool", depth)
    m["read"] = r.value("bool", depth)
    m["deleted"] = r.value("bool", depth)
    m["avatarInfo"] = vector(r, depth, lambda rr, d: rr.value("long", d))
    return m


def show_message(m, prefix):
    lines = ["%sid %d from %d subject %r flag %d loaded %d read %d deleted %d offline %d" % (
        prefix, m["id"], m["from"]["id"], m["subject"], m["messageFlag"], m["messageLoaded"], m["read"],
        m["deleted"], m["changedOffline"])]
    for a in m["toList"]:
        lines.append("%sto %d %r %r %r %d %d" % (prefix, a["id"], a["lookupName1"], a["lookupName2"],
                                                  a["displayName"], a["userFlag"], a["extraFlag"]))
    lines.append("%sbody %r" % (prefix, m["message"]))
    lines.append("%savatar %s" % (prefix, " ".join(str(n) for n in m["avatarInfo"])))
    return lines


def decode(data):
    order, _reply, interface, command, start, total = twwire.parse_header(data)
    if interface != b"Email":
        raise twwire.Mismatch("interface %r" % interface)
    r = twwire.Reader(data[:total], order, start)
    command = command.decode()
    lines = ["command " + command]
    if command in ("batchSendMail", "saveDrafts"):
        if command == "saveDrafts":
            lines.append("owner %d" % r.value("long", 0))
        messages = vector(r, 0, message)
        lines.append("messages %d" % len(messages))
        for i, m in enumerate(messages):
            lines += show_message(m, "%d: " % i)
    elif command == "sendMail":
        lines += show_message(message(r, 0), "")
    elif command == "retrieveHeaders":
        lines.append("owner %d" % r.value("long", 0))
    elif command == "queryUserData":
        lines.append("id %d" % r.value("long", 0))
    elif command == "queryUserID":
        lines.append("names %r %r" % (r.value("string", 0).decode(), r.value("string", 0).decode()))
    elif command == "retrieveMsg" or command.startswith("markMsg"):
        lines.append("values %d %d" % (r.value("long", 0), r.value("long", 0)))
    else:
        raise twwire.Mismatch("unknown command %r" % command)
    if r.take(4) != b"\x0fEND" or r.remaining() != 0:
        raise twwire.Mismatch("values do not end at the end marker")
    return lines


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--expect"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        lines = decode(data)
    except (twwire.Mismatch, twwire.Refused, UnicodeDecodeError) as e:
        print("malformed: %s" % e)
        return 1
    print("\n".join(lines))
    if len(argv) == 4 and argv[3] not in lines:
        print("missing: %s" % argv[3])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
