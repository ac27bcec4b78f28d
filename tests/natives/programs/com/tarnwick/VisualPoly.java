package com.tarnwick;

// A polygon's point list.
public class VisualPoly {
    public static native int getNumSegments(int node);
    public static native float getX(int node, int index);
    public static native float getY(int node, int index);
    public static native void insert(int node, int index, float x, float y);
    public static native void remove(int node, int index);
    public static native void removeAll(int node);
    public static native void setXY(int node, int index, float x, float y);
}
