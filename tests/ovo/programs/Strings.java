public class Strings {
    static String hello() { return "hello"; }

    static String none() { return null; }

    static int threeLiterals() {
        String a = null;
        int same = 0;
        for (int i = 0; i < 3; i++) {
            String s = "x";
            if (s == a)
                same++;
            a = s;
        }
        return same;
    }

    static String build(int n) {
        char[] c = new char[n];
        for (int i = 0; i < n; i++)
            c[i] = (char) ('a' + i % 26);
        return new String(c, n);
    }

    static int buildMany(int n) {
        int s = 0;
        for (int i = 0; i < n; i++)
            s += build(16 + (i & 15)).length();
        return s;
    }

    static int lengthOf(String s) { return s.length(); }
}
