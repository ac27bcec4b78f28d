package com.tarnwick;

// The class library's variant natives; an object of the class wraps an id.
public class Variant {
    public int m_handle;

    public Variant(int handle) { m_handle = handle; }

    public static native int Create();
    public static native void Release(int v);
    public static native void clear(int v);
    public static native boolean isNull(int v);
    public static native int compare(int a, int b);
    public static native void setBoolean(int v, boolean value);
    public static native void setInt(int v, int value);
    public static native void setFloat(int v, float value);
    public static native void setDouble(int v, double value);
    public static native void setString(int v, String value);
    public static native void setDate(int v, int year, int month, int day, int hour, int minute, int second);
    public static native void setDictionary(int v, int dict);
    public static native void setVariant(int v, int other);
    public static native boolean toBoolean(int v);
    public static native int toInt(int v);
    public static native float toFloat(int v);
    public static native double toDouble(int v);
    public static native String toString(int v);
    public static native int[] toDate(int v);
    public static native int toDictionary(int v);
    public static native int toVArray(int v);
}
