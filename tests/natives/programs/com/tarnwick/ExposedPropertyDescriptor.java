package com.tarnwick;

public class ExposedPropertyDescriptor {
    public String m_name;
    public int m_onNodeSpecifier;
    public int m_IODir;
    public String m_childPath;
    public String m_dynStartPath;
    public String m_propName;
    public int m_propCompound;
}
