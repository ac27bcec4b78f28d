package com.tarnwick;

// The class library's Supervisor natives: the user oid first.
public class Supervisor {
    public static native void CompleteCurrentActivity(int oid, boolean download);
    public static native void RunDefaultActivity(int oid);
    public static native void RunLogoff(int oid);
    public static native boolean ExecuteActivity(int oid, String path);
    public static native boolean ExecuteActivityRange(int oid, String start, String stop, boolean stopBefore);
    public static native boolean SetStopActivity(int oid, String path, boolean stopBefore);
    public static native boolean pathExists(int oid, String path);
    public static native String GetCurrentActivityInstanceName(int oid);
    public static native String GetCurrentActivityName(int oid);
    public static native String GetCurrentActivityPath(int oid);
    public static native String GetParentActivityName(int oid, int depth);
    public static native String GetRootActivityName(int oid);
    public static native String GetDefaultActivityName(int oid);
    public static native SuperStartPoints GetStartPoints(int oid, String graphPath, boolean includeHidden);
    public static native void LogAssessment(int oid, String name, boolean correct);
    public static native void runPrediction(int oid);
    public static native void DownloadNextActivity(int oid);
    public static native void addRangeToDownload(int oid, String start, String stop, boolean stopBefore);
    public static native void clearDownloadRanges(int oid);
    public static native void downloadRanges(int oid, boolean onWorker);
    public static native void beginTransaction(int oid);
    public static native void commitTransaction(int oid);
    public static native void rollbackTransaction(int oid);
    public static native boolean inTransaction(int oid);
    public static native int getRuntimeContext(int oid, String key);
    public static native void setRuntimeContext(int oid, int dict);
    public static native boolean mergeRuntimeContext(int oid, String key, int value, boolean overwrite);
    public static native void mergeRuntimeContextDict(int oid, int dict, boolean overwrite);
    public static native void clearRuntimeContext(int oid);
    public static native void setDefaultActivityBehavior(int oid, int bits);
    public static native void SetInactivityParams(int threshold, int logoff, int shutdown);
    public static native void SetSavePoint(int oid, String a, String b);
    public static native int getData(int oid);
    public static native int getLoggedInOid();
    public static native int getPubRTFormatVersion();
    public static native void checkPubRTFormatVersion();
}
