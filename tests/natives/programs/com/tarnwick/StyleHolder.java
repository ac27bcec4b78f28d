package com.tarnwick;

// FontStyle entries a query fills: the array, its capacity and the entries in use.
public class StyleHolder {
    public FontStyle[] list;
    public int size;
    public int numElements;
}
