package com.tarnwick;

// One message of the mail client, named by the int the client's natives gave.
public class EmailMessage {
    public static native EmailID from(int message);
    public static native EmailID[] toList(int message);
    public static native void addTo(int message, int id, String displayName);
    public static native String subject(int message);
    public static native void setSubject(int message, String subject);
    public static native String message(int message);
    public static native void setMessage(int message, String text);
    public static native boolean messageLoaded(int message);
    public static native boolean read(int message);
    public static native boolean deleted(int message);
    public static native void markRead(int message, boolean read);
    public static native void markDeleted(int message, boolean deleted);
    public static native void makeReplyTo(int message, int earlier, boolean replyAll);
    public static native void makeForward(int message, int earlier);
    public static native int[] sentTime(int message);
    public static native int[] avatarInfo(int message);
}
