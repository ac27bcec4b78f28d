import com.tarnwick.IApp;
import com.tarnwick.IUserLogin;

// The application and login natives, by the first argument:
//   config DOMAIN        needsConfiguration twice, the default domain before and after
//                        setDefaultDomain(DOMAIN), postLogin without running anything
//   login USER PW DOMAIN signs in; poll reports the session, logs out and reports again
//   stale                (after --login) logs out, then uses the old handle: the failure
//   sso TOKEN            a token login answers false
public class AppLogin {
    static Report s_report;
    static int s_login;
    static String s_password;

    public static String run(String[] args) {
        Report r = new Report();
        int login = IApp.getUserLogin();
        r.add("sameHandle", login == IApp.getUserLogin());
        if (String.equals(args[0], "config")) {
            r.add("needs", IApp.needsConfiguration());
            r.add("needsAgain", IApp.needsConfiguration());
            r.add("domain", IUserLogin.getDefaultDomain(login));
            IUserLogin.setDefaultDomain(args[1]);
            r.add("domainSet", IUserLogin.getDefaultDomain(0));
            r.add("postLogin", IApp.postLogin(true, false));
        } else if (String.equals(args[0], "login")) {
            r.add("loggedInBefore", IUserLogin.isLoggedIn(login));
            r.add("started", IUserLogin.loginUser(login, args[1], args[2], args[3]));
            s_report = r;
            s_login = login;
            s_password = args[2];
            return "waiting";
        } else if (String.equals(args[0], "stale")) {
            r.add("loggedIn", IUserLogin.isLoggedIn(login));
            IUserLogin.logOut(login);
            r.add("stillLoggedIn", IUserLogin.isLoggedIn(login));
        } else if (String.equals(args[0], "sso")) {
            // The token login runs on a work item (which takes the token over): only the answer is sure.
            r.add("sso", IUserLogin.loginUserSSO(login, args[1]));
        }
        return r.text();
    }

    public static String poll() {
        if (s_report == null || !IUserLogin.isLoggedIn(s_login))
            return null;
        Report r = s_report;
        s_report = null;
        r.add("loginId", IUserLogin.getLoginId(s_login));
        r.add("domain", IUserLogin.getDomain(s_login));
        r.add("passwordKept", String.equals(IUserLogin.getPassword(s_login), s_password));
        r.add("autoLogin", IUserLogin.getAutoLogin(s_login));
        r.add("sharing", IUserLogin.isSharingAccount(s_login));
        r.add("token", IUserLogin.getSSOToken(s_login));
        r.add("name", IUserLogin.getName(0));
        IUserLogin.logOut(0);
        int fresh = IApp.getUserLogin();
        r.add("newHandle", fresh != s_login);
        r.add("loggedInAfter", IUserLogin.isLoggedIn(fresh));
        IUserLogin.logOut(fresh);
        return r.text();
    }
}
