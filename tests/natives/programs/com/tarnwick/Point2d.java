package com.tarnwick;

public class Point2d {
    public float x;
    public float y;
}
