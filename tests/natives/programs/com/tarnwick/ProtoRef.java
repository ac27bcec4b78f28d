package com.tarnwick;

public class ProtoRef {
    public static native String getProjectName(int ref);
    public static native String getAssetBagName(int ref);
    public static native String getKey(int ref);
    public static native String getSubkey(int ref);
    public static native void setSubkey(int ref, String subkey);
    public static native void setProperties(int ref, String assetBag, String key);
    public static native void setProperties2(int ref, String project, String assetBag, String key);
    public static native int getExtRefNode(int ref);
    public static native boolean _reacquireComponent(int ref);
}
