import com.tarnwick.Sys;

// What the Sys natives tests run as scripts: a stack two calls deep that dumps
// itself, and a scene's receiver of "onSceneLoaded" that counts its calls.
public class SysChecks {
    public static int loaded;
    static SysChecks kept;
    public static int loadedWith;

    public void onSceneLoaded(int script) {
        loaded++;
        loadedWith = script;
    }

    public static int dumpFromInside() {
        return inner(3);
    }

    static int inner(int n) {
        Sys.dumpStack();
        return n;
    }

    public static int loadedCount() {
        return loaded;
    }

    public static int lastLoadedWith() {
        return loadedWith;
    }

    // Kept in a field, so that it outlives the call.
    public static Object receiver() {
        if (kept == null)
            kept = new SysChecks();
        return kept;
    }
}
