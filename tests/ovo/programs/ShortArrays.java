public class ShortArrays {
    static int roundTrip(int value) {
        short[] s = new short[2];
        s[1] = (short) value;
        return s[1];
    }

    static int sum(int n) {
        short[] s = new short[n];
        for (int i = 0; i < n; i++)
            s[i] = (short) (i * 1000);
        int total = 0;
        for (int i = 0; i < s.length; i++)
            total += s[i];
        return total;
    }

    static int at(int index) {
        short[] s = new short[3];
        return s[index];
    }

    static int grid() {
        short[][] g = new short[2][3];
        g[1][2] = -5;
        return g[1][2] * 100 + g[0].length;
    }
}
