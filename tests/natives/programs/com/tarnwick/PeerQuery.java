package com.tarnwick;

// Discovery handlers, the discovery broadcast and the default local peer group's name.
public class PeerQuery {
    public static native int create();
    public static native void finalize(int handle);
    public static native void query(int handle);
    public static native String getDefaultGroup();
    public static native void setDefaultGroup(String name);
}
