package com.tarnwick;

// A one-line edit control (or a multi-line edit seen through the same natives).
public class SingleLineEdit {
    public static native String getText(int node);
    public static native void setText(int node, String text);
    public static native int getRange(int node);
    public static native int getMaxNumChars(int node);
    public static native void setMaxNumChars(int node, int count);
    public static native boolean isReadOnly(int node);
    public static native void setReadOnly(int node, boolean on);
    public static native int getCursor(int node);
    public static native void moveCursor(int node, int position);
    public static native TSelection getSelection(int node);
    public static native void setSelection(int node, TSelection range);
    public static native Rect getSelectionLocation(int node, TSelection range);
    public static native int getFontDesc(int node);
    public static native int getFontStyle(int node);
    public static native void setFontDesc(int node, int font);
    public static native void setFontStyle(int node, int style);
    public static native void getFontProperties(int node, FontProperties record);
    public static native void setFontProperties(int node, FontProperties record);

    // The automatic-highlight natives reach the control through this object.
    public int m_resource;

    public SingleLineEdit(int node) {
        m_resource = node;
    }

    public native Color getAutoHLTextColor();
    public native Color getAutoHLBGColor();
    public native void setAutoHLTextColor(Color colour);
    public native void setAutoHLBGColor(Color colour);
}
