import com.tarnwick.IApp;
import com.tarnwick.IUserLogin;

// Signs in with USER PASSWORD DOMAIN; poll answers "loggedIn " and the login id
// once the session says so.
public class LoginScript {
    public static String run(String[] args) {
        int login = IApp.getUserLogin();
        IUserLogin.loginUser(login, args[0], args[1], args[2]);
        return "started";
    }

    public static String poll() {
        int login = IApp.getUserLogin();
        if (!IUserLogin.isLoggedIn(login))
            return null;
        return String.concat("loggedIn ", IUserLogin.getLoginId(login));
    }
}
