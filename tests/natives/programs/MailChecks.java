import com.tarnwick.EmailClient;
import com.tarnwick.EmailID;
import com.tarnwick.EmailMessage;

// Beside the scene Tests.Mail, signed in as alice: a message to bob queued and
// batch-sent, new headers fetched; poll reports once the scene script has seen
// both results, with the boxes as they are then.
public class MailChecks {
    static int s_message;

    static String ids(int[] box) {
        String text = Integer.toString(box.length);
        for (int i = 0; i < box.length; i++)
            text = String.concat(String.concat(text, " "), box[i] == s_message ? "sent" : "other");
        return text;
    }

    public static String run(String[] args) {
        Report r = new Report();
        EmailID self = EmailClient.getId();
        r.add("self", String.concat(String.concat(Integer.toString(self.m_id), " "), self.m_displayName));
        s_message = EmailClient.newMessage();
        r.add("drafts", ids(EmailClient.getBox(2)));
        EmailMessage.addTo(s_message, 1002, "Bob B.");
        EmailMessage.setSubject(s_message, "Lunch");
        EmailMessage.setMessage(s_message, "At noon?");
        EmailClient.queueForSend(s_message);
        r.add("drafts", ids(EmailClient.getBox(2)));
        r.add("queued", ids(EmailClient.getBox(1)));
        EmailClient.BatchSend();
        EmailClient.RetrieveNewHeaders();
        return r.text();
    }

    public static String poll() {
        if (Tests.Mail.s_sent < 0 || Tests.Mail.s_headers < 0)
            return null;
        Report r = new Report();
        r.add("sceneSent", Tests.Mail.s_sent);
        r.add("sceneHeaders", Tests.Mail.s_headers);
        r.add("queued", ids(EmailClient.getBox(1)));
        r.add("sent", ids(EmailClient.getBox(3)));
        r.add("inbox", ids(EmailClient.getBox(0)));
        r.add("unread", EmailClient.MailBoxHasUnreadItems(0));
        return r.text();
    }
}
