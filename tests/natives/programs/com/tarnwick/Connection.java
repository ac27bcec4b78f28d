package com.tarnwick;

// A pin connection as scripts see it.
public class Connection {
    public String m_fromNodeCode;
    public String m_fromNodeName;
    public String m_fromPinPropName;
    public String m_toNodeCode;
    public String m_toNodeName;
    public String m_toPinPropName;
    public String m_expression;
    public String m_formatSpecifier;
    public int m_connFlags;
    public float m_scaleBy;
    public float m_offsetBy;
}
