package Unit1;

import com.tarnwick.Node;

// The script class of the scene "Unit1.TwoInts": the groups Outer (resid 4) and
// Inner (resid 5) write down every message with both of its ints.
public class TwoInts {
    static String s_log = "";
    int m_node;

    public TwoInts(int node) {
        m_node = node;
    }

    static void seen(String who, String name, int origin, int a, int b) {
        String line = String.concat(String.concat(who, " "), name);
        line = String.concat(String.concat(line, " from "), Node.name(origin));
        line = String.concat(String.concat(line, " "), Integer.toString(a));
        line = String.concat(String.concat(line, " "), Integer.toString(b));
        s_log = s_log.length() == 0 ? line : String.concat(String.concat(s_log, "\n"), line);
    }

    boolean MEOnMessage(int node, String name, int origin, int a, int b) {
        seen("Outer", name, origin, a, b);
        return false;
    }

    boolean MFOnMessage(int node, String name, int origin, int a, int b) {
        seen("Inner", name, origin, a, b);
        return false;
    }

    // Sends from the leaf: up to its parent, then straight to Inner going no further.
    public static String send(int leaf, int inner) {
        s_log = "";
        Node.sendMsg1(leaf, "pair", 3, 4);
        Node.sendMsgTo(leaf, inner, "direct", -7, 2147483647, false);
        return s_log;
    }
}
