package Main;

import com.tarnwick.Data;
import com.tarnwick.Dictionary;
import com.tarnwick.ListBox;
import com.tarnwick.LogEntry;
import com.tarnwick.Supervisor;
import com.tarnwick.Variant;

// The second activity of the demo lesson: a question, its answer picked in the list
// "Answers". "Check" scores the answer: the verdict shows in "Feedback", the answer
// and its score go into the activity's event record ("AssessmentResult", with the
// answer-correct or -incorrect event of the assessment) and the score into
// "Results.Activity2". "Done" scores an answer not checked yet and completes it. Each
// start asks afresh: the program keeps a scene it has loaded, the list's last pick too.
public class Activity2 extends DemoActivity {
    static final String QUESTION = "RedPlanet";
    static final String RIGHT = "Mars";
    boolean m_scored;
    int m_score;

    public Activity2(int scene) {
        super(scene);
    }

    public void OnStart(int unused) {
        super.OnStart(unused);
        m_scored = false;
        m_score = 0;
        ListBox.clearSelection(find("Answers"));
        say("Feedback", "");
    }

    // The picked answer; "" when none is picked.
    String answer() {
        int list = find("Answers");
        int row = ListBox.selectedRow(list);
        return row < 0 ? "" : ListBox.getItem(list, row);
    }

    // Scores the answer: 1 right, 0 wrong or none; the last score counts.
    int score(String answer) {
        int score = String.equals(answer, RIGHT) ? 1 : 0;
        int oid = Supervisor.getLoggedInOid();
        Variant.setInt(Data.getVariant(Supervisor.getData(oid), "Results", "Activity2"), score);
        Supervisor.LogAssessment(oid, QUESTION, score == 1);
        int result = Dictionary.Create();
        Dictionary.setString(result, "answer", answer);
        Variant.setInt(Dictionary.getVariant(result, "score", true), score);
        int value = Variant.Create();
        Variant.setDictionary(value, result);
        LogEntry.superLog("AssessmentResult", QUESTION, new EventValue(value));
        Variant.Release(value);
        Dictionary.Release(result);
        LogEntry.CustomizeScore(2);
        m_scored = true;
        m_score = score;
        return score;
    }

    // "CheckButton" (resid 0xF).
    boolean MP(int node, int event) {
        String answer = answer();
        if (answer.length() == 0) {
            say("Feedback", "Pick an answer first.");
            return true;
        }
        if (score(answer) == 1)
            say("Feedback", "Right! Mars is the Red Planet.");
        else
            say("Feedback", String.concat(answer, " is not it. Try again."));
        return true;
    }

    // "DoneButton" (resid 0x18).
    boolean MIB(int node, int event) {
        complete("Activity2", m_scored ? m_score : score(answer()));
        return true;
    }
}
