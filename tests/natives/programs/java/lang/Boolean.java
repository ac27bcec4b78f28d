package java.lang;

// The language value class's natives.
public final class Boolean {
    public static native String toString(boolean value);
}
