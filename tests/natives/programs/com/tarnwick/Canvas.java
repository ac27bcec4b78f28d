package com.tarnwick;

// An offscreen-drawn group: every native takes the node first.
public class Canvas {
    public static native void clear(int node);
    public static native void refreshContents(int node);
    public static native boolean isContentsStatic(int node);
    public static native void setContentsStatic(int node, boolean on);
    public static native boolean isOptomizeUpdates(int node);
    public static native void setOptomizeUpdates(int node, boolean on);
    public static native void setUpdateContentsOnly(int node, boolean on);
    public static native void extractImage(int node, Rect source, int width, int height, int parent);
}
