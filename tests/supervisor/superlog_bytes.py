#!/usr/bin/env python3
"""An independent decoder of the "sendLogEx" requests the event log's forwarder sends,
as tw-standin --dump-dir writes them ("SuperLog.sendLogEx.<n>": one whole message each).

    superlog_bytes.py [--user | --values] FILE...

Reads each message value by value: the long 3, the user (long oid, string name), the
time, the host name and address, the record (long start, name, category, long
difficulty, score, a vector of events: an untagged bool, then the name, an untagged
kind byte, untagged long seconds and the value; the scoring bool) and the session id,
and checks that the values end at the end marker. Prints per file "user OID NAME",
"RECORD|KIND|EVENT" per event (the kind by its name; "RECORD|-|-" for an empty entry)
and "session ID"; with --user only the oid; with --values each event line ends in
"|VALUE" (a dictionary as "key=value,..." in its order, "-" for none) and the record's
scoring follows as "RECORD|scored|true" or "false". Exit 0 when every file is well
formed, 1 when one is not, 2 on bad usage.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import twwire  # noqa: E402

KIND_NAMES = [
    "Error", "MouseMove", "KeyUp", "KeyDown", "KeyPress", "BrowseEnter", "BrowseLeave", "BrowseOver", "Event",
    "TimeLineBegin", "TimeLineEnd", "SceneRun", "SceneFinished", "ActivityEnter", "ActivityExit", "ActivityBegin",
    "ActivityComplete", "ActivityValue", "ActivityParameter", "AnswerCorrect", "AnswerIncorrect",
    "MasteryAchieved", "DebugDataSet", "ActivityInterrupt", "AssessmentComplete", "Inactivity",
    "SkillAssessment", "AskQuestion", "SupervisorContext", "SessionStart", "RuntimePaused", "RuntimeResumed",
    "AssessmentResult", "ClickStats", "TransBegin", "TransRollback", "TransCommit", "TransContinue",
    "UserActivityEvent",
]


def kind_name(kind):
    return KIND_NAMES[kind] if kind < len(KIND_NAMES) else "Unknown"


def text(value):
    return value.decode("utf-8", "replace")


def sent_time(r):
    tag = r.take(1)[0]
    if tag in (2, 17):
        return r.unpack("I")
    if tag == 18:
        return r.unpack("q")
    raise twwire.Mismatch("tag %d for the time at %d" % (tag, r.pos - 1))


def value_text(value):
    kind, v = value
    if kind == "dict":
        return ",".join("%s=%s" % (text(k), value_text(e)) for k, e in v)
    if kind == "array":
        return "[%s]" % ",".join(value_text(e) for e in v)
    if kind in ("string", "blob"):
        return text(v)
    if kind == "null":
        return "-"
    if kind == "bool":
        return "true" if v else "false"
    return str(v)


def decode(data, values=False):
    order, _reply, interface, command, start, total = twwire.parse_header(data)
    if interface != b"SuperLog" or command != b"sendLogEx":
        raise twwire.Mismatch("not SuperLog::sendLogEx but %r::%r" % (interface, command))
    r = twwire.Reader(data[:total], order, start)
    version = r.value("long", 0)
    if version != 3:
        raise twwire.Mismatch("version %d" % version)
    oid, user = r.value("numberedname", 0)
    sent_time(r)
    r.value("string", 0)
    r.value("string", 0)
    r.value("long", 0)
    record = text(r.value("string", 0))
    r.value("string", 0)
    r.value("ulong", 0)
    r.value("string", 0)
    r.tag(10)
    count = r.unpack("I")
    if count > r.remaining():
        raise twwire.Mismatch("%d events in %d bytes" % (count, r.remaining()))
    events = []
    for _ in range(count):
        present = r.value("bool", 1)
        if not present:
            events.append("%s|-|-" % record)
            continue
        name = text(r.value("string", 1))
        kind = r.value("char", 1)
        r.value("long", 1)
        value = r.variant(1)
        events.append("%s|%s|%s" % (record, kind_name(kind), name) + ("|" + value_text(value) if values else ""))
    scored = r.value("bool", 0)
    if values:
        events.append("%s|scored|%s" % (record, "true" if scored else "false"))
    session = text(r.value("string", 0))
    if r.take(4) != b"\x0fEND" or r.remaining() != 0:
        raise twwire.Mismatch("values do not end at the end marker")
    return oid, user, events, session


def main(argv):
    args = argv[1:]
    only_user = bool(args) and args[0] == "--user"
    values = bool(args) and args[0] == "--values"
    if only_user or values:
        args = args[1:]
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    status = 0
    for path in args:
        with open(path, "rb") as f:
            data = f.read()
        try:
            oid, user, events, session = decode(data, values)
        except (twwire.Mismatch, twwire.Refused) as e:
            print("malformed %s: %s" % (path, e))
            status = 1
            continue
        if only_user:
            print(oid)
            continue
        print("user %d %s" % (oid, text(user)))
        for line in events:
            print(line)
        print("session %s" % session)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
