package Unit1;

// The script class of the Sys natives tests' scene "Unit1.SysLesson": it keeps
// the last command its scene was sent.
public class SysLesson {
    static String s_lastCommand;
    int node;

    public SysLesson(int node) {
        this.node = node;
    }

    boolean OnCommand(String text, int value) {
        s_lastCommand = text;
        return true;
    }

    public static String lastCommand() {
        return s_lastCommand;
    }
}
