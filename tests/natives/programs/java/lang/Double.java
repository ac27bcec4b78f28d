package java.lang;

// The language value class's natives.
public final class Double {
    public static native String toString(double value);
    public static native double valueOf(String text);
}
