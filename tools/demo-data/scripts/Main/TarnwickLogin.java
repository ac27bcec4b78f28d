package Main;

import com.tarnwick.Dictionary;
import com.tarnwick.Event;
import com.tarnwick.Group;
import com.tarnwick.IApp;
import com.tarnwick.IUserLogin;
import com.tarnwick.SingleLineEdit;
import com.tarnwick.Variant;
import com.tarnwick.VisualText;

// The login scene's script: a click on "LogIn" signs in with the two fields, the
// session's progress shows in "StatusText", and the outcome either hands over to
// the first activity or asks for the password again.
public class TarnwickLogin {
    int m_scene;

    public TarnwickLogin(int scene) {
        m_scene = scene;
    }

    int find(String name) {
        return Group.searchForDescendant(m_scene, 0, name);
    }

    void show(String text) {
        VisualText.setText(find("StatusText"), text);
    }

    // Each start (the program's first, and after every logoff) asks for the password
    // afresh; the remembered name stays.
    public void OnStart(int unused) {
        SingleLineEdit.setText(find("Password"), "");
        show("");
    }

    // "LogInListener" (its handler prefix, resid 0x27 in the scene; DemoCurriculum checks it): a left-button
    // release over the button.
    boolean MHCOnButton(int node, int event, int target, int subTarget) {
        if (Event.getEventType(event) != 1 || !Event.isClickKey(event))
            return true;
        int login = IApp.getUserLogin();
        if (IUserLogin.isLoggedIn(login))
            return true;
        String name = SingleLineEdit.getText(find("UserName"));
        String password = SingleLineEdit.getText(find("Password"));
        IUserLogin.loginUser(login, name, password, IUserLogin.getDefaultDomain(login));
        return true;
    }

    // The session's progress: {"percent", "status"}.
    boolean LoginStatus(int status) {
        if (status != 0 && Dictionary.hasKey(status, "status"))
            show(Variant.toString(Dictionary.getVariant(status, "status", false)));
        return true;
    }

    // The login's outcome: 0 signed in and ready, any other code refused.
    boolean IAdminLoadDef(int code) {
        if (code == 0) {
            IApp.postLogin(false, true);
            return true;
        }
        show(String.concat(String.concat("Login failed (", Integer.toString(code)), ")"));
        SingleLineEdit.setText(find("Password"), "");
        return true;
    }
}
