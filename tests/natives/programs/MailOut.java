import com.tarnwick.Email;

// Queues Email.sendMessageAsync(LOGIN, DOMAIN, SUBJECT, TEXT) with its four arguments.
public class MailOut {
    public static String run(String[] args) {
        Email.sendMessageAsync(args[0], args[1], args[2], args[3]);
        return "queued";
    }
}
