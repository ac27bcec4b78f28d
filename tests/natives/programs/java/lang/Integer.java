package java.lang;

public final class Integer {
    public static native String toString(int value);
    public static native int valueOf(String text);
}
