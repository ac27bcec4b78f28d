package com.tarnwick;

// TSelection entries a query fills: the array, its capacity and the entries in use.
public class RangeHolder {
    public TSelection[] list;
    public int size;
    public int numElements;
}
