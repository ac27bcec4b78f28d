package Main;

import com.tarnwick.Data;
import com.tarnwick.Event;
import com.tarnwick.Group;
import com.tarnwick.Supervisor;
import com.tarnwick.Variant;
import com.tarnwick.VisualText;

// What the session's activity scenes share: the title shows the current activity's
// name, and a click on the scene's button ("<button>Listener") does the scene's part.
public class DemoActivity {
    int m_scene;

    public DemoActivity(int scene) {
        m_scene = scene;
    }

    public void OnStart(int unused) {
        int oid = Supervisor.getLoggedInOid();
        VisualText.setText(Group.searchForDescendant(m_scene, 0, "Title"), Supervisor.GetCurrentActivityName(oid));
    }

    // The button's listener (its handler prefix: resid 7 in each activity scene;
    // DemoCurriculum checks it): a left-button release over it.
    boolean MHOnButton(int node, int event, int target, int subTarget) {
        if (Event.getEventType(event) == 1 && Event.isClickKey(event))
            clicked(Supervisor.getLoggedInOid());
        return true;
    }

    // What the scene does on a click.
    void clicked(int oid) {
    }

    // The activity's result "Results.<key>" is 1, its answer right, and the walk goes on.
    static void complete(int oid, String key, String question) {
        Variant.setInt(Data.getVariant(Supervisor.getData(oid), "Results", key), 1);
        Supervisor.LogAssessment(oid, question, true);
        Supervisor.CompleteCurrentActivity(oid, true);
    }
}
