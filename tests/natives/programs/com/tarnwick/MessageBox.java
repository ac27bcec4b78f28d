package com.tarnwick;

// The record DoModal reads: the text, the caption and the kind of box.
public class MessageBox {
    public String message;
    public String caption;
    public int type;

    public static native int DoModal(MessageBox box);
}
