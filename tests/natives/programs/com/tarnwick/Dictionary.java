package com.tarnwick;

// The class library's dictionary natives: a dictionary is an int id.
public class Dictionary {
    public static native int Create();
    public static native void Release(int dict);
    public static native int clone(int dict);
    public static native boolean hasKey(int dict, String key);
    public static native int getVariant(int dict, String key, boolean create);
    public static native void setString(int dict, String key, String value);
    public static native void setVariant(int dict, String key, int variant);
    public static native void erase(int dict, String key);
    public static native String[] getKeys(int dict);
    public static native DictionaryValueType[] getValues(int dict);
}
