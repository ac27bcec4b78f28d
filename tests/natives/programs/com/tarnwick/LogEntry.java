package com.tarnwick;

// The class library's event-log natives (all static).
public class LogEntry {
    // value: an object whose m_resource is a variant id (0 or null: no value).
    public static native void superLog(String kind, String name, Object value);
    public static native String CurrentLogCategory();
    public static native int CurrentLogDifficulty();
    public static native boolean CurrentLogScoring();
    public static native String getCurrentLogName();
    public static native int[] getStartTimeForCurrentLog();
    public static native void ClearCustomization();
    public static native void Customize(String category, String name, int nameMode, int scoreMode);
    public static native void CustomizeCategory(String category);
    public static native void CustomizeName(String name, int mode);
    public static native void CustomizeScore(int mode);
}
