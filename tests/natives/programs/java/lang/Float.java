package java.lang;

// The language value class's natives.
public final class Float {
    public static native String toString(float value);
    public static native float valueOf(String text);
}
