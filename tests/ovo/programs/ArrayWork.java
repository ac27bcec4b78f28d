public class ArrayWork {
    static int fillAndSum(int n) {
        int[] a = new int[n];
        for (int i = 0; i < n; i++)
            a[i] = i * 3;
        int s = 0;
        for (int i = 0; i < a.length; i++)
            s += a[i];
        return s;
    }

    static void sort(int[] a) {
        for (int i = 1; i < a.length; i++) {
            int v = a[i];
            int j = i - 1;
            while (j >= 0 && a[j] > v) {
                a[j + 1] = a[j];
                j--;
            }
            a[j + 1] = v;
        }
    }

    // Fills with a pseudo-random sequence, sorts, and checks the order; the checksum.
    static int fillAndSort(int n) {
        int[] a = new int[n];
        int x = 12345;
        for (int i = 0; i < n; i++) {
            x = x * 1103515245 + 12345;
            a[i] = (x >>> 8) % 1000;
        }
        sort(a);
        int s = 0;
        for (int i = 0; i < n; i++) {
            if (i > 0 && a[i - 1] > a[i])
                return -1;
            s = s * 7 + a[i];
        }
        return s;
    }

    static int grid(int rows, int cols) {
        int[][] g = new int[rows][cols];
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                g[r][c] = r * cols + c;
        return g[rows - 1][cols - 1] + g.length * 1000 + g[0].length;
    }

    static long longs(int n) {
        long[] a = new long[n];
        for (int i = 0; i < n; i++)
            a[i] = 1L << 40 | i;
        long s = 0;
        for (int i = 0; i < n; i++)
            s += a[i];
        return s;
    }

    static double doubles(int n) {
        double[] a = new double[n];
        for (int i = 0; i < n; i++)
            a[i] = i * 0.5;
        double s = 0;
        for (int i = 0; i < n; i++)
            s += a[i];
        return s;
    }

    static int chars() {
        char[] c = new char[3];
        c[0] = 'a';
        c[1] = (char) 200;
        c[2] = 'c';
        return c[0] * 1000000 + c[1] * 1000 + c.length;
    }

    static int at(int index) {
        int[] a = new int[4];
        return a[index];
    }

    static int objects(int n) {
        Counter[] cs = new Counter[n];
        for (int i = 0; i < n; i++) {
            cs[i] = new Counter();
            cs[i].add(i);
        }
        int s = 0;
        for (int i = 0; i < n; i++)
            s += cs[i].total;
        return s;
    }
}
