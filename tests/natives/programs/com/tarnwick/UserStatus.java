package com.tarnwick;

public class UserStatus {
    public static native void DoTimeBasedAction(int oid);
}
