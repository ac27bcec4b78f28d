public class Loops {
    static int sumTo(int n) {
        int s = 0;
        for (int i = 1; i <= n; i++)
            s += i;
        return s;
    }

    // ++i in the condition: iinc then iload_<n> (fused, the load kept).
    static int countUp(int n) {
        int i = 0;
        int steps = 0;
        while (++i < n)
            steps += 2;
        return steps;
    }

    // The same with the counter beyond local 3: iinc then iload n.
    static int countUpWide(int n) {
        int a = 1, b = 2, c = 3, d = 4;
        int i = 0;
        while (++i < n)
            a += b + c + d;
        return a;
    }

    static int nested(int n) {
        int s = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < i; j++)
                s += i ^ j;
        return s;
    }

    static int collatz(int n) {
        int steps = 0;
        do {
            n = (n & 1) == 0 ? n / 2 : 3 * n + 1;
            steps++;
        } while (n != 1);
        return steps;
    }

    static int intLoop(int n) {
        int s = 0;
        for (int i = 0; i < n; i++)
            s = s * 31 + (i ^ (s >>> 7));
        return s;
    }

    static double doubleLoop(int n) {
        double s = 0;
        for (int i = 1; i <= n; i++)
            s += 1.0 / i;
        return s;
    }

    static long longSum(int n) {
        long s = 0;
        for (int i = 0; i < n; i++)
            s += (long) i * i;
        return s;
    }
}
