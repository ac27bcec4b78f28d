// Language natives on inputs a checker chose. The arguments: the seed of srand,
// then groups of four numbers "MANTISSA:EXPONENT" (x, y as doubles, a, b as
// floats). Per group one line: sin x, cos x, atan2(y, x), atan2Degs(y, x), mod(a, b)
// and the next rand; srand runs again with the seed halfway. Every double is printed
// exactly as MANTISSA:EXPONENT, so the checker can compare bits.
public class LangOracle {
    static final double TWO53 = 9007199254740992.0;
    static final double TWO52 = 4503599627370496.0;

    static double number(String text) {
        int colon = 0;
        while (text.charAt(colon) != ':')
            colon++;
        double d = (double) Long.valueOf(String.substring(text, 0, colon));
        int e = Integer.valueOf(String.substring(text, colon + 1, -1));
        for (; e > 0; e--)
            d *= 2.0;
        for (; e < 0; e++)
            d /= 2.0;
        return d;
    }

    static String exact(double d) {
        // The machine's compares find a NaN equal to every number.
        if (d == 0.0 && d == 1.0)
            return "nan";
        if (d == 0.0)
            return 1.0 / d < 0 ? "-0" : "0";
        if (d == 1.0 / 0.0)
            return "inf";
        if (d == -1.0 / 0.0)
            return "-inf";
        boolean negative = d < 0;
        if (negative)
            d = -d;
        int e = 0;
        while (d >= TWO53) {
            d /= 2.0;
            e++;
        }
        while (d < TWO52) {
            d *= 2.0;
            e--;
        }
        long m = (long) d;
        String text = String.concat(Long.toString(negative ? -m : m), ":");
        return String.concat(text, Integer.toString(e));
    }

    public static String run(String[] args) {
        int seed = Integer.valueOf(args[0]);
        Math.srand(seed);
        int groups = (args.length - 1) / 4;
        String[] lines = new String[groups];
        for (int g = 0; g < groups; g++) {
            if (g == groups / 2)
                Math.srand(seed);
            double x = number(args[1 + 4 * g]);
            double y = number(args[2 + 4 * g]);
            float a = (float) number(args[3 + 4 * g]);
            float b = (float) number(args[4 + 4 * g]);
            String[] parts = new String[6];
            parts[0] = exact(Math.sin(x));
            parts[1] = exact(Math.cos(x));
            parts[2] = exact(Math.atan2(y, x));
            parts[3] = exact(Math.atan2Degs(y, x));
            parts[4] = exact((double) Math.mod(a, b));
            parts[5] = exact(Math.rand());
            lines[g] = Text.join(parts, ' ');
        }
        return Text.join(lines, '\n');
    }
}
