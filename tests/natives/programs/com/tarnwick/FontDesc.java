package com.tarnwick;

// A font record held by id: face, size, leading, angle, language and effect bits.
public class FontDesc {
    public int m_resource;

    public static native String getFontName(int font);
    public static native void setFontName(int font, String name);
    public static native int getPointSize(int font);
    public static native void setPointSize(int font, int size);
    public static native int getLeading(int font);
    public static native void setLeading(int font, int leading);
    public static native int getAngle(int font);
    public static native void setAngle(int font, int degrees);
    public static native int getLanguage(int font);
    public static native void setLanguage(int font, int language);
    public static native int getFontEffectBits(int font);
    public static native void setFontEffectBits(int font, int bits);
    public static native boolean isBold(int font);
    public static native void setBold(int font, boolean on);
    public static native boolean isItalic(int font);
    public static native void setItalic(int font, boolean on);
    public static native boolean isUnderline(int font);
    public static native void setUnderline(int font, boolean on);
    public static native boolean isStrikeout(int font);
    public static native void setStrikeout(int font, boolean on);
}
