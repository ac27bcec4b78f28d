package com.tarnwick;

public class VisualPen {
    public static native void addPoint(int node, float x, float y);
    public static native void reset(int node);
}
