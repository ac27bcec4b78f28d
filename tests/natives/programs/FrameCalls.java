import com.tarnwick.Dictionary;
import com.tarnwick.VArray;
import com.tarnwick.Variant;

// Callers of natives as javac makes them: two-slot results, void natives with
// arguments, natives deep in a stack, and natives the tests bind themselves.
public class FrameCalls {
    int base = 40;

    // Bound by the tests: an instance native (the receiver in slot 0) and overloads.
    native int who(int plus);
    static native int pick(int a);
    static native int pick(int a, int b);
    // Bound by the tests to throw.
    static native int fails(int how);
    native int failsHere(int how);

    static double twoSlots(String text) { return Double.valueOf(text) * 2.0 + 1.0; }

    static float oneFloat(String text) { return Float.valueOf(text) + 0.5f; }

    // Void natives with arguments leave nothing behind in a loop.
    static int voids(int n) {
        int v = Variant.Create();
        int sum = 0;
        for (int i = 0; i < n; i++) {
            Variant.setInt(v, i);
            sum += Variant.toInt(v);
        }
        Variant.Release(v);
        return sum;
    }

    static double doubleThrough(double d) {
        int v = Variant.Create();
        Variant.setDouble(v, d);
        double back = Variant.toDouble(v);
        Variant.Release(v);
        return back;
    }

    static int receiver() { return new FrameCalls().who(2); }

    static int overloads() { return pick(1) * 100 + pick(2, 3); }

    static int failing(int how) { return fails(how) + 1; }

    static int failingHere(int how) { return new FrameCalls().failsHere(how) + 1; }

    // A native reached under about 10,000 slots of script frames.
    static int deep(int n, int v) {
        if (n == 0)
            return Variant.toInt(v);
        int a = n, b = n + 1, c = n + 2;
        return deep(n - 1, v) + (a + b + c) * 0;
    }

    static int deepCall(int n) {
        int v = Variant.Create();
        Variant.setInt(v, 77);
        int r = deep(n, v);
        Variant.Release(v);
        return r;
    }

    // The values of a dictionary: each entry's key and its variant's text.
    static String values() {
        int d = Dictionary.Create();
        Dictionary.setString(d, "b", "2");
        Dictionary.setString(d, "a", "1");
        com.tarnwick.DictionaryValueType[] all = Dictionary.getValues(d);
        String[] parts = new String[all.length * 2];
        for (int i = 0; i < all.length; i++) {
            parts[2 * i] = all[i].key;
            parts[2 * i + 1] = Variant.toString(all[i].value.m_handle);
        }
        Dictionary.Release(d);
        return Text.join(parts, ':');
    }

    // An array's element handle after the array shrank.
    static int shrunk() {
        int a = VArray.Create();
        VArray.resize(a, 3);
        int e = VArray.item(a, 2);
        VArray.resize(a, 1);
        return Variant.toInt(e);
    }
}
