// Plain-bytecode text helpers for the test programs.
public class Text {
    // The parts joined by the separator.
    static String join(String[] parts, char separator) {
        if (parts == null)
            return null;
        int n = 0;
        for (int i = 0; i < parts.length; i++)
            n += parts[i].length() + (i > 0 ? 1 : 0);
        char[] out = new char[n];
        int at = 0;
        for (int i = 0; i < parts.length; i++) {
            if (i > 0)
                out[at++] = separator;
            for (int j = 0; j < parts[i].length(); j++)
                out[at++] = parts[i].charAt(j);
        }
        return new String(out, n);
    }

    // The decimal text of an int.
    static String number(int v) {
        char[] digits = new char[12];
        int at = 12;
        boolean negative = v < 0;
        long x = negative ? -(long) v : v;
        do {
            digits[--at] = (char) ('0' + (int) (x % 10));
            x /= 10;
        } while (x != 0);
        if (negative)
            digits[--at] = '-';
        char[] out = new char[12 - at];
        for (int i = at; i < 12; i++)
            out[i - at] = digits[i];
        return new String(out, 12 - at);
    }
}
