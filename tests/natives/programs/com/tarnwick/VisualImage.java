package com.tarnwick;

// An image with four warpable corners.
public class VisualImage {
    public static native TexturedPoint _getWarpPoint(int node, int corner);
    public static native void _warpPoint(int node, int corner, float x, float y, float z);
    public static native void _warpPointTexture(int node, int corner, float x, float y, float z, float u, float v);
    public static native void _warpResetPoints(int node);
    public static native void setXY(int node, float x, float y);
}
