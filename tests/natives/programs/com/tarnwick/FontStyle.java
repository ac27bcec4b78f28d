package com.tarnwick;

// A text style record held by id: colours, background transparency, alignments.
public class FontStyle {
    public int m_resource;

    public static native Color getTextColor(int style);
    public static native void setTextColor(int style, Color colour);
    public static native Color getBGColor(int style);
    public static native void setBGColor(int style, Color colour);
    public static native boolean isBGTransparent(int style);
    public static native void setBGTransparency(int style, boolean on);
    public static native int getHorzAlignment(int style);
    public static native int getVertAlignment(int style);
    public static native void setTextAlignment(int style, int horizontal, int vertical);
}
