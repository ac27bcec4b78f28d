package com.tarnwick;

// An e-mail party: the user's oid and display name.
public class EmailID {
    public int m_id;
    public String m_displayName;
}
