package com.tarnwick;

// A visual with a location and a rectangle.
public class VisualRect {
    public static native void setLocation(int node, float x, float y);
    public static native Point2d getLocation(int node);
    public static native float getX(int node);
    public static native float getY(int node);
    public static native Rect getRect(int node);
    public static native void setRect(int node, Rect rect);
    public static native void setSize(int node, float width, float height);
    public static native void setSizeOps(int node, boolean x, boolean y);
}
