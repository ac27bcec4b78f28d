package Main;

import com.tarnwick.Supervisor;

// The lesson's last activity: its button logs the user off.
public class Logoff extends DemoActivity {
    public Logoff(int scene) {
        super(scene);
    }

    void clicked(int oid) {
        Supervisor.RunLogoff(oid);
    }
}
