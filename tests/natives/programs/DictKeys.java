import com.tarnwick.Dictionary;

// A new dictionary's keys, each argument set, joined by ','.
public class DictKeys {
    public static String run(String[] args) {
        int d = Dictionary.Create();
        for (int i = 0; i < args.length; i++)
            Dictionary.setString(d, args[i], args[i]);
        String keys = Text.join(Dictionary.getKeys(d), ',');
        Dictionary.Release(d);
        return keys;
    }
}
