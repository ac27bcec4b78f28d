package com.tarnwick;

// A timeline of sequences and actor transitions: every native takes the node first.
public class Timeline {
    public static native void addLipSyncConnections(int node, int group, int character);
    public static native int getTotalTime(int node);
    public static native void pause(int node);
    public static native void resume(int node);
    public static native int _getMarker(int node, int index);
    public static native int _getNumMarkers(int node);
    public static native int _setMarker(int node, int index, int time);
    public static native int _addMarker(int node, int time);
}
