package com.tarnwick;

// Timed poses of a switch: every native takes the actor-transition node first.
public class ActorTransition extends Node {
    public static native int addTransition(int node, int hold, String target);
    public static native int insertTransition(int node, int index, int hold, String target);
    public static native int removeTransition(int node, String target);
    public static native String removeTransitionIdx(int node, int index);
    public static native void replaceTransition(int node, int index, String target);
    public static native boolean setTransition(int node, int index, String target);
    public static native boolean setTransitions(int node, String[] targets);
    public static native boolean setTransitionValues(int node, int[] holds, String[] targets);
    public static native String getTransition(int node, int index);
    public static native String[] getTransitions(int node);
    public static native String getNthTransitionPath(int node, int index);
    public static native int getNthTransitionReference(int node, int index);
    public static native int transitionCount(int node);
    public static native int getHoldCount(int node, int index);
    public static native int[] getHoldCounts(int node);
    public static native boolean setHoldCount(int node, int index, int hold);
    public static native boolean setHoldCounts(int node, int[] holds);
    public static native int getDeadTime(int node);
    public static native void setDeadTime(int node, int time);
    public static native int getTotalTime(int node);
    public static native int getActiveChildIndex(int node);
    public static native boolean setActiveChildIndex(int node, int index);
    public static native int getSwitchReference(int node);
    public static native void setControlNode(int node, int controlNode, String pin);
    public static native void setControlledNodeGlobalRef(int node, String path, String pin, boolean update);
}
