package com.tarnwick;

// The rich-text edit control: text, lines and words, range formatting and undo.
public class MultiLineEdit {
    public static native void setText(int node, String text, TSelection range);
    public static native void appendText(int node, String text);
    public static native void setUnicodeChar(int node, int character, int position);
    public static native int getNumLines(int node, boolean rows);
    public static native String getLine(int node, int line, boolean rows);
    public static native TSelection getSelectionForLine(int node, int line, boolean rows);
    public static native int getNumWords(int node);
    public static native String getWord(int node, int word);
    public static native TSelection getSelectionForWord(int node, int word);
    public static native int highlightWord(int node, int word);
    public static native int getHighlightedWord(int node);
    public static native int getVersion(int node);
    public static native void setBold(int node, boolean on, TSelection range);
    public static native int getBold(int node, TSelection range);
    public static native void setItalic(int node, boolean on, TSelection range);
    public static native int getItalic(int node, TSelection range);
    public static native void setPtSize(int node, int points, TSelection range);
    public static native void undo(int node);
    public static native void redo(int node);
    public static native void startUndoSequence(int node);
    public static native void stopUndoSequence(int node);
    public static native void setMaxUndoLevels(int node, int levels);
    public static native int getMaxUndoLevels(int node);
    public static native void clearUndo(int node);
}
