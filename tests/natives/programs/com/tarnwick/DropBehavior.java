package com.tarnwick;

public class DropBehavior {
    public static native void acceptFrom(int node, String source);
    public static native Rect getInsets(int node);
    public static native void setInsets(int node, Rect insets);
}
