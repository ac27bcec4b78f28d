package com.tarnwick;

public class Keyboard {
    public static native boolean isOnscreenKeyboardAvailable();
    public static native boolean isOnscreenKeyboardDisplayed();
    public static native boolean allowOnscreenKeyboard(boolean allow);
    public static native boolean showOnscreenKeyboard(int key);
    public static native boolean hideOnscreenKeyboard();
    public static native int getKeyboardLayout();
    public static native int setKeyboardReturnKeyLabel(int label);
    public static native boolean enableAccessoryBar(boolean enable);
    public static native int showAccessoryBarItems(int items);
    public static native int _captureKeyboard(int window);
    public static native int _releaseKeyboard(int window);
}
