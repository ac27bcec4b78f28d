package com.tarnwick;

public class ButtonBehavior {
    public static native void setState(int node, int state);
}
