// A scene script class that alone uses a helper class: both leave the loader
// once its object is gone, and load again from their files.
public class Dropper {
    static int marker = 1;
    int node;
    int value;

    public Dropper(int node) {
        this.node = node;
        value = new DropHelper().seven();
    }

    static void setMarker(int m) { marker = m; }

    static int getMarker() { return marker; }
}

class DropHelper {
    int seven() { return 7; }
}
