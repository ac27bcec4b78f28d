package com.tarnwick;

// The process-wide administration client.
public class Admin {
    public static native void getAvatar(int[] avatar);
    public static native void setAvatar(int[] avatar);
    public static native int loginCount();
    public static native int[] serverTimeComponents();
    public static native int recordLog(String name, int logIndex);
}
