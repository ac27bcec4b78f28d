package java.lang;

// The root of every test program's classes.
public class Object {
    public Object() {}

    public int hashCode() { return 7; }

    public String toString() { return "Object"; }
}
