package java.lang;

// The language value class's natives.
public final class Character {
    public static native String toString(char value);
}
