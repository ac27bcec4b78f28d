public class LongShifts {
    static long shift(long v, int n, int kind) {
        if (kind == 0)
            return v << n;
        if (kind == 1)
            return v >> n;
        return v >>> n;
    }

    static int low(long v, int n, int kind) {
        return (int) shift(v, n, kind);
    }

    static int high(long v, int n, int kind) {
        return (int) (shift(v, n, kind) >>> 32);
    }

    // Shifts inside one expression: the operand stack must come out balanced.
    static int mixed(long v, int n) {
        long a = (v << n) + (v >> n) - (v >>> n);
        return (int) (a >>> 32) ^ (int) a;
    }
}
