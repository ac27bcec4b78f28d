// A scene's script class: built with its graph's node, told when scenes load,
// called for events.
public class SceneScript {
    static int loadedCalls;
    int node;
    int loads;
    String lastText;

    public SceneScript(int node) { this.node = node; }

    void onSceneLoaded(int value) {
        loads += value;
        loadedCalls++;
    }

    int onClick(String text, int value) {
        lastText = text;
        return text.length() * 100 + value;
    }

    String greet(int n) {
        if (n > 0)
            return "hi";
        return null;
    }

    int outOfBounds(int n) {
        int[] a = new int[1];
        return a[n];
    }

    int twice(int n) { return 2 * n; }

    float third(int n) { return n / 3.0f; }

    static int loadedSoFar() { return loadedCalls; }
}
