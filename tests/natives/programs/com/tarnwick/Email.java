package com.tarnwick;

// A one-call text message to a user named by login and domain.
public class Email {
    public static native void sendMessageAsync(String login, String domain, String subject, String text);
}
