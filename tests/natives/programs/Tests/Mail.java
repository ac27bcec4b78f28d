package Tests;

// The script class of the scene Tests.Mail (tests/natives/native_scenes.py): what
// the e-mail client posts reaches it as EmailClientBatchSend and
// EmailClientNewHeaders, noted for the checks.
public class Mail {
    public static int s_sent = -1;
    public static int s_headers = -1;
    int m_node;

    public Mail(int node) { m_node = node; }

    void EmailClientBatchSend(boolean ok) { s_sent = ok ? 1 : 0; }

    void EmailClientNewHeaders(int count) { s_headers = count; }
}
