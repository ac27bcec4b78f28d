import com.tarnwick.Admin;
import com.tarnwick.IAdmin;

// The administration natives on the scene Tests.Admin, against a "Security" service:
//   SCENE auth USER PASSWORD DOMAIN
// run authenticates USER through the process-wide client's object, asks for the domains
// and uploads the current log and the third older one; poll waits for the three
// answers at the scene's script, then reports the object's session and the skew.
//   session (after --login) the signed-in user's session id, login count and avatar, then
//           an avatar set and read back into a short array
public class AdminChecks {
    static Report s_report;
    static int s_handle;

    public static String run(String[] args) {
        Report r = new Report();
        if (String.equals(args[0], "session")) {
            int h = IAdmin.create();
            r.add("ownLoggedIn", IAdmin.isLoggedIn(h));
            r.add("sessionLength", IAdmin.getSessionID(h).length());
            IAdmin.finalize(h);
            r.add("loginCount", Admin.loginCount());
            int[] avatar = new int[8];
            Admin.getAvatar(avatar);
            r.add("avatar", numbers(avatar));
            int[] set = new int[] {8, 7, 6, 5, 4, 3, 2, 1, 0};
            Admin.setAvatar(set);
            int[] shortOne = new int[3];
            Admin.getAvatar(shortOne);
            r.add("short", numbers(shortOne));
            return r.text();
        }
        r.add("sessionBefore", IAdmin.getSessionID(0));
        int h = IAdmin.instance();
        r.add("handle", h != 0);
        r.add("loggedInBefore", IAdmin.isLoggedIn(h));
        int auth = IAdmin.authenticate(h, args[2], args[3], args[4], "tw-ovorun");
        int domains = IAdmin.getDomains(h, "");
        r.add("tokens", auth != 0 && domains != 0 && auth != domains);
        Tests.Admin.s_firstUpload = Admin.recordLog("current log", -1);
        r.add("uploadsNumbered", Admin.recordLog("older log", 3) == Tests.Admin.s_firstUpload + 1);
        s_report = r;
        s_handle = h;
        return r.text();
    }

    static String numbers(int[] values) {
        String text = "";
        for (int i = 0; i < values.length; i++)
            text = String.concat(String.concat(text, i == 0 ? "" : " "), Integer.toString(values[i]));
        return text;
    }

    static int secondsOfDay(int[] c) { return c[3] * 3600 + c[4] * 60 + c[5]; }

    public static String poll() {
        if (s_report == null || Tests.Admin.s_completions == 0 || Tests.Admin.s_domainLists == 0 ||
            Tests.Admin.s_uploadCount < 2)
            return null;
        Report r = new Report();
        s_report = null;
        r.add("complete", Tests.Admin.s_complete);
        r.add("domains", Tests.Admin.s_domains);
        r.add("upload current", Tests.Admin.s_uploads[0]);
        r.add("upload older", Tests.Admin.s_uploads[1]);
        r.add("loggedIn", IAdmin.isLoggedIn(s_handle));
        r.add("qa", IAdmin.hasPermission(s_handle, "qa"));
        r.add("dev", IAdmin.hasPermission(s_handle, "dev"));
        int[] before = Admin.serverTimeComponents();
        int skew = IAdmin.serverTimeSkew();
        IAdmin.setServerTimeSkew_XXX(skew - 3600);
        int[] after = Admin.serverTimeComponents();
        r.add("skew", IAdmin.serverTimeSkew() - skew);
        int shift = (secondsOfDay(before) - secondsOfDay(after) + 86400) % 86400;
        r.add("hourBack", shift >= 3599 && shift <= 3601);
        r.add("fields", after.length);
        IAdmin.finalize(s_handle);
        return r.text();
    }
}
