package java.lang;

// The machine's string (the char array with a trailing 0 in slot 0, the length in
// slot 1) with the language natives.
public final class String {
    char[] value;
    int count;

    public String() {}

    public String(char[] chars, int n) {
        value = new char[n + 1];
        for (int i = 0; i < n; i++)
            value[i] = chars[i];
        count = n;
    }

    public int length() { return count; }

    public char charAt(int i) { return value[i]; }

    public String toString() { return this; }

    public static native String concat(String a, String b);
    public static native boolean equals(String a, String b);
    public static native String substring(String s, int begin, int end);
    public static native int charAt(String s, int index);
}
