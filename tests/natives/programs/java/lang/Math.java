package java.lang;

public final class Math {
    public static native double sin(double x);
    public static native double cos(double x);
    public static native double tan(double x);
    public static native double asin(double x);
    public static native double acos(double x);
    public static native double atan(double x);
    public static native double exp(double x);
    public static native double ln(double x);
    public static native double log(double x);
    public static native double log10(double x);
    public static native double sqrt(double x);
    public static native double ceil(double x);
    public static native double floor(double x);
    public static native double pow(double a, double b);
    public static native double atan2(double y, double x);
    public static native double atan2Degs(double y, double x);
    public static native float mod(float a, float b);
    public static native double rand();
    public static native void srand(int seed);
}
