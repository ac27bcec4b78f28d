package Tests;

import com.tarnwick.Node;

// The script class of the scene Tests.Messages (tests/natives/native_scenes.py): its
// handlers write what reached them into a log the checks read. Inner's handler
// sends a message of its own, from inside the native that called it.
public class Messages {
    public static String s_log = "";
    public static int s_other;
    int m_node;

    public Messages(int node) { m_node = node; }

    public static void add(String line) {
        s_log = s_log.length() == 0 ? line : String.concat(String.concat(s_log, "\n"), line);
    }

    static void seen(String who, String name, int origin, int count) {
        String text = String.concat(String.concat(String.concat("message ", who), " "), name);
        text = String.concat(String.concat(text, " from "), Node.name(origin));
        add(String.concat(String.concat(text, " "), Integer.toString(count)));
    }

    // Outer (resid 4).
    boolean MEOnMessage(int node, String name, int origin, int count, int data) {
        seen("Outer", name, origin, count);
        return false;
    }

    // Inner (resid 5): "hello" makes it send a message of its own to Other.
    boolean MFOnMessage(int node, String name, int origin, int count, int data) {
        seen("Inner", name, origin, count);
        if (String.equals(name, "hello"))
            Node.sendMsgTo(node, s_other, "nested", 9, 0, false);
        return false;
    }

    // Other (resid 7).
    boolean MHOnMessage(int node, String name, int origin, int count, int data) {
        seen("Other", name, origin, count);
        return false;
    }

    boolean OnCommand(String text, int word) {
        add(String.concat("command ", text));
        return true;
    }
}
