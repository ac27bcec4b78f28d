package com.tarnwick;

public class Scene {
    public static native void submit(int scene);
    public static native void terminateScene(int scene);
    public static native int getContentNode(int scene);
    public static native void pause(int scene);
    public static native void resume(int scene);
    public static native void enableInput(int scene, boolean on);
    public static native void ignoreIdleTime(boolean ignore);
    public static native void initAllSwitches(int scene);
    public static native void installMouse(int scene, int component);
    public static native int getSimulationTime(int scene);
    public static native int _getSceneMode(int scene);
    public static native void _setSceneMode(int scene, int mode);
    public static native void setInactivityMS(int scene, int ms);
    public static native int _getInactivityMS(int scene);
    public static native void recordActivity(int scene);
    public static native int _getTimeRemainingBeforeInactivity(int scene);
}
