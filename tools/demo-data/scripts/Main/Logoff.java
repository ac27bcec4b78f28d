package Main;

import com.tarnwick.Supervisor;

// The lesson's last activity: its button logs the user off.
public class Logoff extends DemoActivity {
    public Logoff(int scene) {
        super(scene);
    }

    // "LogOffButton" (resid 0xC).
    boolean MM(int node, int event) {
        Supervisor.RunLogoff(Supervisor.getLoggedInOid());
        return true;
    }
}
