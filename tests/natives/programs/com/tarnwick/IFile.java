package com.tarnwick;

public class IFile {
    public static native boolean exists(String path);
    public static native String getBasename(String path);
    public static native String getPath(String path);
}
