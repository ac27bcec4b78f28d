package com.tarnwick;

public class Date {
    public static native int[] now();
    public static native int compare(int[] a, int[] b);
    public static native int daysLater(int[] a, int[] b);
    public static native int daysInMonth(int year, int month);
    public static native int getWeekDay(int[] a);
    public static native int getTime(int[] a);
    public static native String toString(int[] a, String format);
}
