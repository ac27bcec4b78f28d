package com.tarnwick;

public class Rect {
    public float left;
    public float top;
    public float right;
    public float bottom;
}
