package com.tarnwick;

public class Print {
    public static native boolean doPageSetupDlg();
    public static native boolean doPrinterSelectDlg();
    public static native boolean printBook(int group, boolean preview);
}
