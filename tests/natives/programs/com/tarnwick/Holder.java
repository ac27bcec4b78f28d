package com.tarnwick;

// Entries a query fills: the array, its capacity and the entries in use.
public class Holder {
    public Object[] list;
    public int size;
    public int numElements;
}
