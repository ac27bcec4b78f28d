package Main;

import com.tarnwick.Data;
import com.tarnwick.Group;
import com.tarnwick.LogEntry;
import com.tarnwick.Supervisor;
import com.tarnwick.Variant;
import com.tarnwick.VisualText;

// What the session's activity scenes share: the title shows the current activity's
// name, and the scene's last button ("Done", "Log off") does the scene's part. Each
// button's behaviour calls the scene's method named after it (its resid in the scene;
// DemoCurriculum checks them).
public class DemoActivity {
    int m_scene;

    public DemoActivity(int scene) {
        m_scene = scene;
    }

    int find(String name) {
        return Group.searchForDescendant(m_scene, 0, name);
    }

    void say(String node, String text) {
        VisualText.setText(find(node), text);
    }

    public void OnStart(int unused) {
        // The activity's record is scored as the curriculum says until the activity says otherwise.
        LogEntry.ClearCustomization();
        say("Title", Supervisor.GetCurrentActivityName(Supervisor.getLoggedInOid()));
    }

    // The activity's result "Results.<key>" takes the value, and the walk goes on.
    static void complete(String key, int value) {
        int oid = Supervisor.getLoggedInOid();
        Variant.setInt(Data.getVariant(Supervisor.getData(oid), "Results", key), value);
        Supervisor.CompleteCurrentActivity(oid, true);
    }
}
