package com.tarnwick;

// A text visual.
public class VisualText {
    public static native String getText(int node);
    public static native void setText(int node, String text);
    public static native TSelection getSelection(int node);
    public static native void setSelection(int node, TSelection range);
    public static native Rect getSelectionLocation(int node, TSelection range);
    public static native float getX(int node);
    public static native float getY(int node);
    public static native void setLocation(int node, float x, float y);
    public static native Color getAutoHLBGColor(int node);
    public static native void setAutoHLBGColor(int node, Color colour);
    public static native Color getAutoHLTextColor(int node);
    public static native void setAutoHLTextColor(int node, Color colour);
    public static native int getFontDesc(int node);
    public static native int getFontStyle(int node);
    public static native void setFontDesc(int node, int font);
    public static native void setFontStyle(int node, int style);
    public static native void getFontProperties(int node, FontProperties record);
    public static native void setFontProperties(int node, FontProperties record);
    public static native int getTextDimensions(int node, int[] out);
}
