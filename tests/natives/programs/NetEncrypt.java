import com.tarnwick.Net;

// The first argument encrypted for the services, as plain Base64.
public class NetEncrypt {
    public static String run(String[] args) {
        return Net.encrypt(args[0], false);
    }
}
