package com.tarnwick;

public class TexturedPoint {
    public float x;
    public float y;
    public float z;
    public float u;
    public float v;
}
