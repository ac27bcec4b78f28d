package com.tarnwick;

// The class library's activity-data natives: most take the data handle that
// Supervisor.getData hands out; the instance ones read it from m_resource.
public class Data {
    public int m_resource;

    public Data(int resource) { m_resource = resource; }

    public static native void beginTransaction(int data);
    public static native void commitTransaction(int data);
    public static native void rollbackTransaction(int data);
    public static native void eraseData(int data, String section, String key);
    public static native void eraseTransientData(int data, String section, String key);
    public native void eraseAllData_XXX();
    public native void eraseAllTransientData_XXX();
    public native void eraseAllConfigData_XXX();
    public static native int getVariant(int data, String section, String key);
    public static native int getSection(int data, String section);
    public static native int getTransientVariant(int data, String section, String key);
    public static native int getTransientSection(int data, String section);
    public static native int getConfigVariant(int data, String section, String key);
    public static native int getConfigVariant_NP(int data, String section, String key);
    public static native int getConfigSection(int data, String section);
    public static native boolean isDataNull(int data, String section, String key);
    public static native boolean isTransientDataNull(int data, String section, String key);
    public static native boolean isConfigDataNull(int data, String section, String key);
    public static native int getAliasVariant(int data, String alias);
    public native String[] getAliasInformation(String alias);
    public native String getSectionForAlias(String alias);
    public static native String[] getParameter(int data, String alias);
    // value: an object whose m_resource is a variant id (0 or null: the null value).
    public native void setOOBData(String section, String key, Object value, boolean transientData);
}
