package com.tarnwick;

// A node with a location, a scale and a rotation.
public class Joint {
    public static native Point2d getLocation(int node);
    public static native Point2d _getLocation(int node);
    public static native int getX(int node);
    public static native int getY(int node);
    public static native void setLocation(int node, int x, int y);
    public static native void _setLocation(int node, float x, float y);
    public static native Point2d _getScale(int node);
    public static native void _setScale(int node, float x, float y);
    public static native void setScale(int node, float s);
    public static native float getRotation(int node);
    public static native float _getRotation(int node);
    public static native void setRotation(int node, float degrees);
    public static native void _setRotation(int node, float degrees);
}
