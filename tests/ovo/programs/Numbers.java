public class Numbers {
    static int toByte(int x) { return (byte) x; }

    static int toInt(float f) { return (int) f; }

    static long toLong(double d) { return (long) d; }

    static int compareFloats(float a, float b) { return a < b ? -1 : a > b ? 1 : a == b ? 0 : 99; }

    static int compareDoubles(double a, double b) { return a < b ? -1 : a > b ? 1 : a == b ? 0 : 99; }

    static float half(float f) { return -f / 2; }

    static double remainder(double a, double b) { return a % b; }

    static float fromLong(long l) { return l; }

    static int shifts(int x) { return (x << 3) + (x >> 1) + (x >>> 28); }
}
