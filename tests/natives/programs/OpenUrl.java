import com.tarnwick.Sys;

// Hands the address to the default browser.
public class OpenUrl {
    public static String run(String[] args) {
        Sys.URL(args[0]);
        return "opened";
    }
}
