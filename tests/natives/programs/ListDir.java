import com.tarnwick.IDir;

// The names the pattern finds, a line each.
public class ListDir {
    public static String run(String[] args) {
        IDir dir = new IDir();
        String[] names = new String[64];
        int n = 0;
        for (String name = dir.findFirst(args[0], 0); name != null; name = dir.findNext(0)) {
            if (n == names.length) {
                String[] more = new String[2 * n];
                for (int i = 0; i < n; i++)
                    more[i] = names[i];
                names = more;
            }
            names[n++] = name;
        }
        dir.findClose();
        String[] found = new String[n];
        for (int i = 0; i < n; i++)
            found[i] = names[i];
        return Text.join(found, '\n');
    }
}
