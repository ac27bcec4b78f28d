package com.tarnwick;

public class NativeResource {
    public static native void AddRef(int resource);
    public static native void DecRef(int resource);
}
