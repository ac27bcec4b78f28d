// Beside a running scene: run answers the scene's node handle; poll answers
// "polled N" at its N-th call, N the number of characters of the argument after
// the handle (none: poll never answers).
public class ScenePolls {
    static int s_polls;
    static int s_until;

    public static String run(String[] args) {
        s_until = args.length > 1 ? args[1].length() : 0;
        return Text.join(new String[] {"scene", args[0]}, ' ');
    }

    public static String poll() {
        s_polls++;
        if (s_until > 0 && s_polls >= s_until)
            return Text.join(new String[] {"polled", Text.number(s_polls)}, ' ');
        return null;
    }
}
