package com.tarnwick;

// A multi-column list box.
public class ListBox {
    public static native int appendItem(int node, String text);
    public static native int appendItemScroll(int node, String text);
    public static native String getItem(int node, int row);
    public static native boolean removeItem(int node, int row);
    public static native void clearContents(int node);
    public static native boolean setCell(int node, int cellNode, int row, int column);
    public static native int getNumberOfRows(int node);
    public static native int getNumberOfColumns(int node);
    public static native void numberOfColumns(int node, int count);
    public static native int getNumberVisibleRows(int node);
    public static native int getFirstVisibleRow(int node);
    public static native int getRowFromPoint(int node, int x, int y);
    public static native void selectRow(int node, int row);
    public static native int selectedRow(int node);
    public static native int[] getSelection(int node);
    public static native void selection(int node, int[] rows);
    public static native void clearSelection(int node);
    public static native void multiSelect(int node, boolean on);
    public static native boolean getMultiSelect(int node);
    public static native void actLikeAMenu(int node, boolean on);
    public static native boolean isActLikeAMenu(int node);
    public static native int[] getColumnWidths(int node);
    public static native void setColumnWidths(int node, int[] widths);
    public static native void resizeColumns(int node);
    public static native int getSpringColumn(int node);
    public static native void setSpringColumn(int node, int column);
    public static native int getFontDesc(int node);
    public static native void setFontDesc(int node, int font);
    public static native void setFontStyle(int node, int row, int column, int style);
    public static native void setRowFontStyle(int node, int row, int style);
    public static native void setColFontStyle(int node, int column, int style);
    public static native void getFontStyle(int node, int row, int column, FontStyle style);
}
