package com.tarnwick;

// A node with children in order: every native takes the group first.
public class Group extends Node {
    public static native int getNode(int group, String path);
    public static native int getNthChild(int group, int index);
    public static native int getNodeIndex(int group, int node);
    public static native int getNumChildren(int group);
    public static native int searchForDescendant(int group, int mode, String name);
    public static native int _searchForDescendantActivePath(int group, int mode, String name);
    public static native int getX(int group);
    public static native int getY(int group);
    public static native void setGLocation(int group, float x, float y);
    public static native Rect getBoundingRect(int group);
    public static native void insertChild(int group, int child, int index);
    public static native void insertChildUnique(int group, int child, int index, boolean unique);
    public static native void move(int group, int node, int index);
    public static native void removeChild(int group, int index);
    public static native void removeChildren(int group);
    public static native void pause(int group);
    public static native void resume(int group);
}
