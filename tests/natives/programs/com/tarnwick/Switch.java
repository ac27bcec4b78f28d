package com.tarnwick;

// A group that shows one child at a time.
public class Switch {
    public static native int getActiveChild(int node);
    public static native int getActiveIndex(int node);
    public static native void setActiveChild(int node, int child);
    public static native void setActiveIndex(int node, int index);
    public static native void trigger(int node);
}
