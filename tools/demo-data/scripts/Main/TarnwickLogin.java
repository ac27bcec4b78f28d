package Main;

import com.tarnwick.ButtonBehavior;
import com.tarnwick.Dictionary;
import com.tarnwick.Group;
import com.tarnwick.IApp;
import com.tarnwick.IUserLogin;
import com.tarnwick.SingleLineEdit;
import com.tarnwick.Sys;
import com.tarnwick.TSelection;
import com.tarnwick.Variant;
import com.tarnwick.VisualText;

// The login scene's script: "LogIn" (a click, or Enter in a field) signs in with the
// two fields, the session's progress shows in "StatusText", and the outcome either
// hands over to the first activity or says in words why it failed and asks for the
// password again.
public class TarnwickLogin {
    int m_scene;
    // A sign-in is on its way: the button waits, a second press does nothing.
    boolean m_signingIn;

    public TarnwickLogin(int scene) {
        m_scene = scene;
    }

    int find(String name) {
        return Group.searchForDescendant(m_scene, 0, name);
    }

    // The status line's words (none while there is nothing to say).
    void show(String text) {
        VisualText.setText(find("StatusText"), text);
    }

    // The edit's whole text selected, the caret at its end: what is typed next replaces it.
    static void selectAll(int edit) {
        int length = SingleLineEdit.getText(edit).length();
        SingleLineEdit.moveCursor(edit, length);
        TSelection all = new TSelection();
        all.m_startx = 0;
        all.m_stopx = length;
        SingleLineEdit.setSelection(edit, all);
    }

    // The button's behaviour: 0 up, 3 disabled.
    void buttonState(int state) {
        ButtonBehavior.setState(find("LogInButton"), state);
    }

    // Each start (the program's first, and after every logoff) asks for the password
    // afresh; the remembered name stays, selected in its field (which has the focus), so
    // that the next learner's name replaces it as it is typed.
    public void OnStart(int unused) {
        m_signingIn = false;
        SingleLineEdit.setText(find("Password"), "");
        selectAll(find("UserName"));
        show("");
        buttonState(0);
    }

    // "LogInButton" fired (its handler is named after the behaviour, resid 0x20 in
    // the scene; DemoCurriculum checks it).
    boolean MAC(int node, int event) {
        int login = IApp.getUserLogin();
        if (m_signingIn || IUserLogin.isLoggedIn(login))
            return true;
        m_signingIn = true;
        buttonState(3);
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

    // What a learner reads for the login's result code.
    static String resultWords(int code) {
        switch (code) {
        case 0:
            return "Signed in. Your lesson starts.";
        case 1:
            return "Wrong user name or password.";
        case 2:
            return "This user is signed in already.";
        case 3:
            return "This user has no subscription.";
        case 4:
            return "No connection to the server.";
        case 5:
            return "Your lessons could not be loaded.";
        case 6:
            return "The program is closing.";
        case 7:
            return "Your lessons could not be read.";
        case 8:
            return "Your lessons could not be prepared.";
        case 9:
            return "This account is disabled.";
        case 10:
            return "This user is in no class.";
        case 11:
            return "Signing in failed on an unexpected error.";
        case 12:
            return "This account may not sign in here.";
        case 13:
            return "The sign-in link is not valid.";
        case 14:
            return "Single sign-on is not set up here.";
        default:
            return "Signing in failed.";
        }
    }

    // The login's outcome: 0 signed in and ready, any other code refused. The log
    // keeps the code beside the words.
    boolean IAdminLoadDef(int code) {
        m_signingIn = false;
        String words = resultWords(code);
        Sys.println(String.concat(String.concat(String.concat("Login result ", Integer.toString(code)), ": "), words));
        show(words);
        if (code == 0) {
            IApp.postLogin(false, true);
            return true;
        }
        SingleLineEdit.setText(find("Password"), "");
        buttonState(0);
        return true;
    }
}
