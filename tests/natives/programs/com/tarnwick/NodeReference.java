package com.tarnwick;

public class NodeReference {
    public static native void setProperties(int ref, String project, String assetBag, String key);
}
