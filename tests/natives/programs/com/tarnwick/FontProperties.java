package com.tarnwick;

// A font and a style described field by field.
public class FontProperties {
    public String FontName;
    public int PointSize;
    public int Angle;
    public int Language;
    public int FontEffectBits;
    public boolean IsBold;
    public boolean IsItalic;
    public boolean IsUnderline;
    public boolean IsStrikeout;
    public boolean IsBGTransparent;
    public int VertAlignment;
    public int HorzAlignment;
    public Color FontColor;
    public Color BGColor;
}
