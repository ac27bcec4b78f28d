package com.tarnwick;

// A colour with 0..255 channels and its decimal text.
public class Color {
    public int r;
    public int g;
    public int b;
    public int a;

    public static native String toString(Color colour);
    public static native Color valueOf(String text);
}
