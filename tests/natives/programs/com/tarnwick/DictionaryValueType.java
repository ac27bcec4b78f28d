package com.tarnwick;

// One entry of Dictionary.getValues.
public class DictionaryValueType {
    public String key;
    public Variant value;

    public DictionaryValueType() {}
}
