package com.tarnwick;

// Screen components that hold content: windows, scrolling forms.
public class Component {
    public static native int getContentNode(int component);
}
