package com.tarnwick;

// A timeline of controllers and their events: every native takes the node first.
public class Timeline2 {
    public static native int getTotalTime(int node);
    public static native void pause(int node);
    public static native void resume(int node);
    public static native int _getMarker(int node, int index);
    public static native int _getNumMarkers(int node);
    public static native int _setMarker(int node, int index, int time);
    public static native int _addMarker(int node, int time);
    public static native int _setTimeMarkers(int node, int markers);
    public static native boolean _addController(int node, int target, String pinName);
    public static native boolean _addControllerPath(int node, String path);
    public static native int _addEventAudio(int node, int audioTrack, String ctrlrPath, int time);
    public static native boolean _addEventInterp(int node, Object record);
    public static native boolean _addEventPropCh(int node, Object record);
    public static native int _addAudioController(int node, String name);
    public static native int _addPinConnection(int node, String fromPath, String toPath, int flags, int time);
}
