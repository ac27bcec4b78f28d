package com.tarnwick;

// A switch that holds each child for a time in turn: every native takes the node first.
public class Sequence {
    public static native void abort(int node);
    public static native int getNumLoops(int node);
    public static native void setNumLoops(int node, int loops);
    public static native int getNumLoopsRemaining(int node);
    public static native int getHoldCount(int node, int child);
    public static native void setHoldCount(int node, int child, int count);
    public static native void pause(int node);
    public static native void resume(int node);
}
