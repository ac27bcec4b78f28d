public class Division {
    static int div(int a, int b) { return a / b; }

    static int rem(int a, int b) { return a % b; }

    static long ldiv(long a, long b) { return a / b; }

    // iload_3 idiv where the idiv is a branch target: not fused.
    static int pick(int a, int b, boolean c, int d) { return a / (c ? b : d); }

    // iload 7 idiv: fused with a one-byte index.
    static int wideLocal(int a, int b, int c, int d, int e, int f, int g, int h) { return a / h; }

    // iinc then iload then idiv: the iinc fusion keeps the iload, which stays unfused.
    static int preIncrement(int a, int i) { return a / ++i; }
}
