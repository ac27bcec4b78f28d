package com.tarnwick;

// The text cells of a data-grid node.
public class DataGrid {
    public static native String getData(int node, int row, int column);
    public static native int getDataAsInt(int node, int row, int column);
    public static native float getDataAsFloat(int node, int row, int column);
    public static native void setData(int node, int row, int column, String text);
    public static native void setDataAsInt(int node, int row, int column, int value);
    public static native void setDataAsFloat(int node, int row, int column, float value);
    public static native int getNumRows(int node);
    public static native int getNumColumns(int node);
    public static native void insertRows(int node, int position, int count);
    public static native void insertColumns(int node, int position, int count);
    public static native void removeRows(int node, int position, int count);
    public static native void removeColumns(int node, int position, int count);
    public static native String copyData(int node, int row1, int column1, int rows, int columns);
    public static native void pasteData(int node, int row, int column, String text);
    public static native void shuffleColumns(int node, int row, int firstColumn, int lastColumn);
}
