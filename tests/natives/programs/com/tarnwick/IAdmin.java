package com.tarnwick;

// A script's administration object: every native but the two skew natives and
// getSessionID works on the handle instance or create gave.
public class IAdmin {
    public static native int instance();
    public static native int create();
    public static native void finalize(int handle);
    public static native boolean isLoggedIn(int handle);
    public static native boolean hasPermission(int handle, String permission);
    public static native String getSessionID(int handle);
    public static native int authenticate(int handle, String a, String b, String c, String d);
    public static native int getDomains(int handle, String argument);
    public static native int serverTimeSkew();
    public static native void setServerTimeSkew_XXX(int seconds);
}
