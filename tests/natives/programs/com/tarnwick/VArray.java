package com.tarnwick;

// The class library's array natives: an array is an int id.
public class VArray {
    public static native int Create();
    public static native void Release(int array);
    public static native int size(int array);
    public static native void resize(int array, int count);
    public static native int item(int array, int index);
}
