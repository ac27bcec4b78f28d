package com.tarnwick;

// The Supervisor of a user (the oid first): its walk, the activity names and the
// user's activity data.
public class Supervisor {
    public static native void CompleteCurrentActivity(int oid, boolean download);
    public static native void RunDefaultActivity(int oid);
    public static native void RunLogoff(int oid);
    public static native String GetCurrentActivityInstanceName(int oid);
    public static native String GetCurrentActivityName(int oid);
    public static native void LogAssessment(int oid, String name, boolean correct);
    public static native int getData(int oid);
    public static native int getLoggedInOid();
}
