package com.tarnwick;

// An input event as a script handler gets it: an int handle, good only while the
// handler runs. Types: 0 button down, 1 button up.
public class Event {
    public static native int getEventType(int event);
    public static native int getTimestamp(int event);
    public static native int getButton(int event);
    public static native int getButtonModifiers(int event);
    public static native int getMouseX(int event);
    public static native int getMouseY(int event);
    public static native boolean isAltDown(int event);
    public static native boolean isShiftDown(int event);
    public static native boolean isControlDown(int event);
    public static native boolean isClickKey(int event);
    public static native boolean isKeyDownARepeat(int event);
    public static native boolean isHWEvent(int event);
    public static native void setHWEvent(int event, boolean on);
    public static native boolean isKeyPressed(int event, int key);
    public static native boolean isMouseDown(int event);
    public static native boolean isClickKeyPressed(int event);
    public static native void captureMouse(boolean on);
}
