import com.tarnwick.PeerQuery;

// The peer query natives, by the first argument:
//   group NAME   the default group's name after setDefaultGroup(NAME); finalize(0); a
//                handler made and finalized
//   clear        setDefaultGroup("")
//   stale        finalizes a handler twice: the failure
//   query        one discovery broadcast, with no handler
//   SCENE listen on the scene Tests.Admin: a handler made and a discovery broadcast; poll
//                reports the first answer that reached the scene's script
public class PeerQueryChecks {
    static int s_handle;

    public static String run(String[] args) {
        Report r = new Report();
        if (args.length > 1 && String.equals(args[1], "listen")) {
            s_handle = PeerQuery.create();
            PeerQuery.query(s_handle);
            r.add("listening", s_handle != 0);
            return r.text();
        }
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

    public static String poll() {
        if (s_handle == 0 || Tests.Admin.s_discovered == null)
            return null;
        PeerQuery.finalize(s_handle);
        s_handle = 0;
        return String.concat("discovered ", Tests.Admin.s_discovered);
    }
}
