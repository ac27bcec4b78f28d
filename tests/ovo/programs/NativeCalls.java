// Natives the tests bind or leave unbound: void, long, double and int results,
// overloads sharing one name, a virtual native reached through a subclass.
public class NativeCalls {
    static native void tick();
    static native long big();
    static native double real();
    static native int small();
    static native int pick(int a);
    static native int pick(int a, int b);
    // Bound by the tests: the slot index of its first argument.
    static native int depth();

    // An unbound void native in a loop leaves the operand stack where it was.
    static int loop(int n) {
        int before = depth();
        for (int i = 0; i < n; i++)
            tick();
        return depth() - before;
    }

    static long bigPlus() { return big() + 5L; }

    static double realPlus() { return real() + 1.5; }

    static int smallPlus() { return small() + 3; }

    static int overloads() { return pick(1) * 100 + pick(2, 3); }

    // small reads past its (no) arguments after pick left values there.
    static int spare() {
        pick(9, 9);
        return small();
    }

    static int whoAsBase() {
        NativeBase b = new NativeChild();
        return b.who();
    }

    static int whoAsChild() {
        NativeChild c = new NativeChild();
        return c.who();
    }
}

class NativeBase {
    native int who();
}

class NativeChild extends NativeBase {
}
