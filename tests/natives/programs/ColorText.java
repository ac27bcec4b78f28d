import com.tarnwick.Color;

// Color.toString(Color.valueOf(text)) of each argument, joined by blanks.
public class ColorText {
    public static String run(String[] args) {
        String[] out = new String[args.length];
        for (int i = 0; i < args.length; i++)
            out[i] = Color.toString(Color.valueOf(args[i]));
        return Text.join(out, ' ');
    }
}
