package com.tarnwick;

public class SceneGraph {
    public static native int getNodeReference(int graph, String name);
    public static native void addNodeReference(int graph, int node);
    public static native void addNodeReference2(int graph, String name, int node);
    public static native void removeNodeReference(int graph, String name);
    public static native int getShortcut(int graph, String name);
    public static native int getShortcutGroup(int graph);
    public static native String getProjectName(int graph);
    public static native boolean isDemoMode(int graph);
    public static native void setDemoMode(int graph, boolean on);
    public static native void setScaleFactor(int graph, float factor);
    public static native void _killAnimatorsWithId(int graph, int id, boolean flag);
    public static native void _killAnimatorsWithOwner(int graph, int owner, boolean flag);
}
