package com.tarnwick;

// The signed-in user's mail client; messages travel as ints (0: none).
public class EmailClient {
    public static native EmailID getId();
    public static native EmailID[] getAddrBook();
    public static native int[] getBox(int box);
    public static native boolean MailBoxHasUnreadItems(int box);
    public static native int newMessage();
    public static native void discardDraft(int message);
    public static native void queueForSend(int message);
    public static native void BatchSend();
    public static native void RetrieveNewHeaders();
    public static native void SaveDrafts();
}
