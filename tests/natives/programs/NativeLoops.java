import com.tarnwick.Node;

// Loops of native calls for the natives benchmark: each makes n calls.
public class NativeLoops {
    static int concatLoop(int n) {
        String a = "abcdefghijklmnop";
        String b = "ABCDEFGHIJKLMNOP";
        int s = 0;
        for (int i = 0; i < n; i++)
            s += String.concat(a, b).length();
        return s;
    }

    static int sqrtLoop(int n) {
        double s = 0.0;
        for (int i = 0; i < n; i++)
            s += Math.sqrt((double) i);
        return (int) s;
    }

    // The pin's name written in the call, as scene scripts write it: the string
    // constant makes a new String each time it is executed.
    static int pinLoop(int node, int n) {
        for (int i = 0; i < n; i++)
            Node.setPinValueFloat(node, "X", (float)i);
        return n;
    }

    // The pin's name in a local, as the operands of concatLoop: one String for the loop.
    static int pinLocalLoop(int node, int n) {
        String x = "X";
        for (int i = 0; i < n; i++)
            Node.setPinValueFloat(node, x, (float)i);
        return n;
    }
}
