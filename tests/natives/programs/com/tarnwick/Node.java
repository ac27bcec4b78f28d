package com.tarnwick;

// The base script class of scene nodes: every native takes the node first.
public class Node {
    public static native String getProp(int node, String name);
    public static native void setProp(int node, String name, String value);
    public static native int _getProperty(int node, String name);
    public static native void _setProperty(int node, String name, int variant);
    public static native String getPinValue(int node, String name);
    public static native String getPinValueFlags(int node, String name, int flags);
    public static native void setPinValue(int node, String name, String value);
    public static native void setPinValueFloat(int node, String name, float value);
    public static native void setPinValueInt(int node, String name, int value);
    public static native Point2d _getPropertyAsPointTransformed(int node, String name, int other, boolean ofChildren);
    public static native void _exposeLocalProperty(int node, String pin, String prop, int flags);
    public static native void _exposeChildProperty(int node, String pin, String prop, String childPath, int flags);
    public static native void _exposeDynamicProperty(int node, String pin, String prop, String childPath,
                                                     String startPath, int flags);
    public static native boolean _exposesProperty(int node, String pin);
    public static native int _getNumExposedProperties(int node);
    public static native ExposedPropertyDescriptor _getExposedPropertyDescriptor(int node, String pin);
    public static native ExposedPropertyDescriptor _getExposedPropertyDescriptorIndex(int node, int index);
    public static native int getWidth(int node);
    public static native int getHeight(int node);
    public static native Point2d _convertFromCanvasToChildOf(int node, float x, float y);
    public static native Point2d convertFromCanvasToLocalW(int node, float x, float y);
    public static native Point2d _convertToCanvasFromNode(int node, float x, float y, boolean ofChildren);
    public static native Point2d convertPtToLocalW(int node, Point2d pt, int other);
    public static native Point2d convertPtToLocalWExt(int node, Point2d pt, int other, boolean ofChildren);
    public static native Point2d convertToSceneCoords(int node);
    public static native String name(int node);
    public static native void rename(int node, String name);
    public static native int getNodeType(int node);
    public static native int getParent(int node);
    public static native int getSiblingOrder(int node);
    public static native void reorder(int node, int index);
    public static native String getNodePath(int node);
    public static native String getRelativePath(int node, int other);
    public static native int getAssetBag(int node);
    public static native int getEnclosingActor(int node);
    public static native int _getOwner(int node);
    public static native int _createNode(int node, int classId, String name);
    public static native int Clone(int node);
    public static native boolean ready(int node);
    public static native boolean isVisible(int node);
    public static native void setVisible(int node, boolean visible);
    public static native boolean inputEnabled(int node);
    public static native void enableInput(int node, boolean enable);
    public static native boolean getSavable(int node);
    public static native void setSavable(int node, boolean value, boolean recursive);
    public static native boolean hasHoldCount(int node);
    public static native int getHoldCount(int node);
    public static native int setHoldCount(int node, int count);
    public static native void activate(int node);
    public static native void initSwitches(int node);
    public static native String getFromVariableDict(int node, String key);
    public static native void setInVariableDict(int node, String key, String value);
    public static native void setNodeVariables(int node, int dictionary);
    public static native void dump(int node);
    public static native void sendMsg1(int node, String msg, int a, int b);
    public static native void sendMsgTo(int node, int to, String msg, int a, int b, boolean flag);
    public static native void command(int node, String text);
    public static native void toolCommand(int node, String tool, String command);
    public static native void _addNumericAnimator(int node, String prop, float start, float end, float duration,
                                                  int numericFn, int id, float extra, int owner);
}
