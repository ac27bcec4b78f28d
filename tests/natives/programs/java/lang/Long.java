package java.lang;

public final class Long {
    public static native String toString(long value);
    public static native long valueOf(String text);
}
