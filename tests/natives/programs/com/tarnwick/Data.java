package com.tarnwick;

// A user's activity data (the handle Supervisor.getData gives): values by section and key.
public class Data {
    public int m_resource;
    public static native int getVariant(int data, String section, String key);
    public static native int getTransientVariant(int data, String section, String key);
    public static native boolean isDataNull(int data, String section, String key);
}
