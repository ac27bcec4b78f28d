package com.tarnwick;

public class Net {
    public static native boolean ready();
    public static native String encrypt(String text, boolean forURL);
    public static native String escapeURL(String text);
    public static native String unescapeURL(String text);
}
