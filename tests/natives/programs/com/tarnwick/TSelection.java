package com.tarnwick;

// A character range: the first position and the one past the end.
public class TSelection {
    public int m_startx;
    public int m_stopx;
}
