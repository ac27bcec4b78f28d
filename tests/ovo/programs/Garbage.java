// Objects for the collector: finalizers that count and look at their partner, a
// static that holds, a subclass holding through its super class's field and an
// array, a list as long as a test wants, and a finalizer that fails.
public class Garbage {
    static int finalized;
    static int partnersSeen;
    static Garbage kept;
    static Link list;

    int id;
    Garbage partner;

    Garbage(int id) { this.id = id; }

    // The test binds these: the handle of an object, and a collection asked for mid-script.
    static native void track(Object o);
    static native void collect();

    protected void finalize() {
        finalized++;
        if (partner != null)
            partnersSeen += partner.id;
    }

    static void local() { track(new Garbage(1)); }

    static void keep() {
        kept = new Garbage(2);
        track(kept);
    }

    static void cycle() {
        Garbage a = new Garbage(10);
        Garbage b = new Garbage(20);
        a.partner = b;
        b.partner = a;
        track(a);
        track(b);
    }

    static void duringScript() {
        Garbage g = new Garbage(3);
        track(g);
        g = null;
        collect();
    }

    static void structure() {
        Branch b = new Branch(30);
        b.partner = new Garbage(31);
        b.items = new Object[2];
        b.items[1] = new Garbage(32);
        kept = b;
        track(b);
        track(b.partner);
        track(b.items);
        track(b.items[1]);
    }

    static void release() { kept = null; }

    static int longList(int n) {
        Link head = null;
        for (int i = 0; i < n; i++) {
            Link l = new Link();
            l.next = head;
            head = l;
        }
        list = head;
        return n;
    }

    static void dropList() { list = null; }

    static void faulty() { new Faulty(); }

    static int finalizedSoFar() { return finalized; }

    static int partnersSoFar() { return partnersSeen; }
}

class Branch extends Garbage {
    Object[] items;

    Branch(int id) { super(id); }
}

class Link {
    Link next;
}

class Faulty {
    protected void finalize() {
        int[] a = new int[1];
        a[2] = 1;
    }
}
