package com.tarnwick;

// An audio track: every native takes the node first.
public class AudioTrack {
    public static native void play(int node);
    public static native void playChunk(int node, int from, int to);
    public static native void pause(int node);
    public static native void resume(int node);
    public static native void stop(int node);
    public static native int getVolume(int node);
    public static native int getPan(int node);
    public static native int getFrequency(int node);
    public static native void setVolume(int node, int v);
    public static native void setPan(int node, int v);
    public static native void setFrequency(int node, int v);
    public static native int getStartTime(int node);
    public static native int getEndTime(int node);
    public static native void setStartTime(int node, int ms);
    public static native void setEndTime(int node, int ms);
    public static native int getSilenceStartTime(int node);
    public static native int getSilenceEndTime(int node);
    public static native void setSilenceStartTime(int node, int ms);
    public static native void setSilenceEndTime(int node, int ms);
    public static native void setActor(int node, int actor);
    public static native void setVoiceSpeed(int node, int speed);
    public static native int getTotalTime(int node);
    public static native int _getNumberOfPhonemes(int node);
    public static native int _getNumberOfWords(int node);
    public static native int _getCurrentPhoneme(int node);
    public static native String _getCurrentWord(int node);
    public static native boolean _getPhonemeAtIndex(int node, int index, Object info);
    public static native boolean _getPhonemeAtTime(int node, int ms, Object info);
    public static native boolean _getWordAtIndex(int node, int index, Object info);
    public static native boolean _getWordAtTime(int node, int ms, Object info);
    public static native String mapPhonemeToViseme(int node, int phoneme);
}
