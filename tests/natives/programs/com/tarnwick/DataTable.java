package com.tarnwick;

// The integer list of a data-table node.
public class DataTable {
    public static native int[] getData(int node);
    public static native int[][] get2dData(int node);
    public static native int getAt(int node, int index);
    public static native void setAt(int node, int index, int value);
}
