package com.tarnwick;

// A folder search: the native side's state is named by m_handle.
public class IDir {
    public int m_handle;

    public native String findFirst(String pattern, int flags);
    public native String findNext(int flags);
    public native boolean findClose();
}
