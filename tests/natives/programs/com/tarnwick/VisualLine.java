package com.tarnwick;

public class VisualLine {
    public static native Point2d getPt1(int node);
    public static native Point2d getPt2(int node);
    public static native void setPt1(int node, Point2d p);
    public static native void setPt2(int node, Point2d p);
}
