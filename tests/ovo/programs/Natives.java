public class Natives {
    int base = 100;

    static native int add(int a, int b);

    static native int missing();

    native int plusBase(int a);

    static int callAdd() { return add(2, 3) + 1; }

    static int callMissing() { return missing() + 5; }

    static int callInstance() { return new Natives().plusBase(7); }
}
