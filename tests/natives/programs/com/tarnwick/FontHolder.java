package com.tarnwick;

// FontDesc entries a query fills: the array, its capacity and the entries in use.
public class FontHolder {
    public FontDesc[] list;
    public int size;
    public int numElements;
}
