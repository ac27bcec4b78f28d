package com.tarnwick;

// Distances and circle intersections.
public class Geometry {
    public static native float distanceFrom(Point2d a, Object unused, Point2d b);
    public static native Line2d interCircCirc(Point2d c1, float r1, Point2d c2, float r2);
}
