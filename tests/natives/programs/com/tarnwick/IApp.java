package com.tarnwick;

public class IApp {
    public static native int getUserLogin();
    public static native boolean needsConfiguration();
    public static native boolean postLogin(boolean unused, boolean runFirst);
}
