import com.tarnwick.PeerQuery;

// The peer query natives, by the first argument:
//   group NAME   the default group's name after setDefaultGroup(NAME); finalize(0); a
//                handler made and finalized
//   clear        setDefaultGroup("")
//   stale        finalizes a handler twice: the failure
//   query        one discovery broadcast, with no handler
public class PeerQueryChecks {
    public static String run(String[] args) {
        Report r = new Report();
        if (String.equals(args[0], "group")) {
            PeerQuery.setDefaultGroup(args[1]);
            r.add("set", PeerQuery.getDefaultGroup());
            PeerQuery.finalize(0);
            int h = PeerQuery.create();
            r.add("handle", h != 0);
            PeerQuery.finalize(h);
        } else if (String.equals(args[0], "clear")) {
            PeerQuery.setDefaultGroup("");
            r.add("cleared", true);
        } else if (String.equals(args[0], "stale")) {
            int h = PeerQuery.create();
            PeerQuery.finalize(h);
            r.add("finalized", true);
            PeerQuery.finalize(h);
            r.add("again", true);
        } else if (String.equals(args[0], "query")) {
            PeerQuery.query(0);
            r.add("queried", true);
        }
        return r.text();
    }
}
