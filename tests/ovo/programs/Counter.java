public class Counter {
    static int created;
    static int start = 40 + 2;
    int total;
    long big = 5000000000L;
    double half = 0.5;
    int last = -1;

    public Counter() { created++; }

    void add(int n) { total += n; last = n; }

    int get() { return total; }

    static int createdSoFar() { return created; }

    static int startValue() { return start; }

    // Long and double fields take two slots: the int after them still reads right.
    static int layout() {
        Counter c = new Counter();
        c.add(9);
        return c.last + (int) (c.big / 1000000000L) * 10 + (int) (c.half * 200);
    }

    static int fieldAccess(int n) {
        Counter c = new Counter();
        for (int i = 0; i < n; i++) {
            c.total = c.total + i;
            c.last = c.total & 255;
        }
        return c.total + c.last;
    }
}
