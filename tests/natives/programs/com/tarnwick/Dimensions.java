package com.tarnwick;

public class Dimensions {
    public float w;
    public float h;
}
