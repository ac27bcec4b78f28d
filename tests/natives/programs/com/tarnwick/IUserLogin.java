package com.tarnwick;

// The user session; every native but setDefaultDomain takes IApp.getUserLogin's handle.
public class IUserLogin {
    public static native boolean loginUser(int handle, String user, String password, String domain);
    public static native boolean loginUserSSO(int handle, String token);
    public static native void readUserConfigData(int handle);
    public static native void logOut(int handle);
    public static native boolean isLoggedIn(int handle);
    public static native boolean getAutoLogin(int handle);
    public static native boolean isSharingAccount(int handle);
    public static native String getLoginId(int handle);
    public static native String getPassword(int handle);
    public static native String getDomain(int handle);
    public static native String getSSOToken(int handle);
    public static native String getName(int handle);
    public static native String getDefaultDomain(int handle);
    public static native void setDefaultDomain(String domain);
}
