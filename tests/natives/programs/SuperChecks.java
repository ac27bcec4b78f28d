import com.tarnwick.Data;
import com.tarnwick.Dictionary;
import com.tarnwick.IUserLogin;
import com.tarnwick.LogEntry;
import com.tarnwick.SuperStartPoints;
import com.tarnwick.Supervisor;
import com.tarnwick.UserStatus;
import com.tarnwick.Variant;

// The Supervisor's natives for the signed-in user on the two-activity lesson
// (First, then Second). run starts the default activity; poll waits for First,
// checks the natives of the mode there, completes First and, once Second runs,
// answers the report. Modes:
//   data, log, supervisor, status   the rows of each class
//   zero       a data handle of 0: the native failure
//   minusone   the Supervisor of the oid -1: the native failure
//   stale      a data handle kept after logout: the native failure once the Supervisor went
//   nologin    (nobody signed in) the oid only
//   pop        completes First without the download: it only pops, the walk stays
//   logoff     runs the logoff from First
//   statusminusone  the user status of the oid -1: the native failure
public class SuperChecks {
    static String s_mode;
    static int s_oid;
    static int s_stage;
    static int s_data;
    static Report s_report;

    // An object whose m_resource holds a variant id, as the natives read Variant arguments.
    static class Held {
        public int m_resource;

        Held(int id) { m_resource = id; }
    }

    public static String run(String[] args) {
        s_mode = args[0];
        s_oid = Supervisor.getLoggedInOid();
        s_report = new Report();
        s_report.add("oid", s_oid);
        if (String.equals(s_mode, "nologin"))
            return s_report.text();
        if (String.equals(s_mode, "zero")) {
            Data.isDataNull(0, "Results", "score");
            return "unreachable";
        }
        if (String.equals(s_mode, "statusminusone")) {
            UserStatus.DoTimeBasedAction(-1);
            return "unreachable";
        }
        if (String.equals(s_mode, "minusone")) {
            Supervisor.GetCurrentActivityName(-1);
            return "unreachable";
        }
        Supervisor.RunDefaultActivity(s_oid);
        return "started";
    }

    public static String poll() {
        if (String.equals(s_mode, "stale") && s_stage == 2) {
            // Fails once the user's Supervisor is gone.
            Data.isDataNull(s_data, "Results", "score");
            return null;
        }
        String current = Supervisor.GetCurrentActivityName(s_oid);
        if (s_stage == 3) {
            if (String.equals(current, "FirstWork"))
                return null;
            s_report.add("afterwards", current);
            s_report.add("afterwardsPath", Supervisor.GetCurrentActivityPath(s_oid));
            return s_report.text();
        }
        if (s_stage == 0 && String.equals(current, "FirstWork")) {
            s_stage = 1;
            Report r = s_report;
            if (String.equals(s_mode, "data"))
                dataRows(r);
            else if (String.equals(s_mode, "log"))
                logRows(r);
            else if (String.equals(s_mode, "supervisor"))
                supervisorRows(r);
            else if (String.equals(s_mode, "status"))
                statusRows(r);
            else if (String.equals(s_mode, "pop") || String.equals(s_mode, "logoff")) {
                r.add("before", current);
                if (String.equals(s_mode, "pop"))
                    Supervisor.CompleteCurrentActivity(s_oid, false);
                else
                    Supervisor.RunLogoff(s_oid);
                s_stage = 3;
                return null;
            } else if (String.equals(s_mode, "stale")) {
                s_data = Supervisor.getData(s_oid);
                r.add("scoreNull", Data.isDataNull(s_data, "Results", "score"));
                IUserLogin.logOut(0);
                s_stage = 2;
                return null;
            }
            // With the download first: the walk goes on once the next activity is ready.
            Supervisor.CompleteCurrentActivity(s_oid, true);
            return null;
        }
        if (s_stage == 1 && String.equals(current, "SecondWork")) {
            s_report.add("next", Supervisor.GetCurrentActivityInstanceName(s_oid));
            s_report.add("nextPath", Supervisor.GetCurrentActivityPath(s_oid));
            return s_report.text();
        }
        return null;
    }

    static String join(String[] texts) {
        if (texts == null)
            return "null";
        return Text.join(texts, ',');
    }

    static void dataRows(Report r) {
        int data = Supervisor.getData(s_oid);
        r.add("sameHandle", data == Supervisor.getData(s_oid));
        Data d = new Data(data);
        // Persistent values are the stored ones: a write through the handle is in the data.
        r.add("scoreNullBefore", Data.isDataNull(data, "Results", "score"));
        int score = Data.getVariant(data, "Results", "score");
        r.add("samePlace", score == Data.getVariant(data, "Results", "score"));
        Variant.setInt(score, 42);
        r.add("scoreNullAfter", Data.isDataNull(data, "Results", "score"));
        r.add("alias", Variant.toInt(Data.getAliasVariant(data, "score")));
        r.add("aliasMissing", Data.getAliasVariant(data, "nosuch"));
        r.add("deepAlias", Variant.isNull(Data.getAliasVariant(data, "deep")));
        r.add("aliasInfo", join(d.getAliasInformation("score")));
        r.add("aliasInfoMissing", join(d.getAliasInformation("nosuch")));
        r.add("aliasSection", d.getSectionForAlias("mood"));
        r.add("aliasSectionMissing", d.getSectionForAlias("nosuch"));
        // A null key asks for the whole section.
        r.add("sectionNull", Data.isDataNull(data, "Results", null));
        r.add("missingSectionNull", Data.isDataNull(data, "Nothing", null));
        int section = Data.getSection(data, "Results");
        r.add("sectionScore", Variant.toInt(Dictionary.getVariant(section, "score", false)));
        // Transient values.
        int mood = Data.getTransientVariant(data, "Session", "mood");
        Variant.setString(mood, "calm");
        r.add("moodAlias", Variant.toString(Data.getAliasVariant(data, "mood")));
        r.add("moodNull", Data.isTransientDataNull(data, "Session", "mood"));
        r.add("transientSectionNull", Data.isTransientDataNull(data, "Session", null));
        Data.eraseTransientData(data, "Session", "mood");
        r.add("moodErased", Data.isTransientDataNull(data, "Session", "mood"));
        // Configuration values: 0 when missing.
        r.add("configMissing", Data.getConfigVariant(data, "Prefs", "colour"));
        r.add("configNull", Data.isConfigDataNull(data, "Prefs", "colour"));
        r.add("configRawNull", Variant.isNull(Data.getConfigVariant_NP(data, "Prefs", "colour")));
        // Parameters: the asset bag's extension and the asset, through references too.
        r.add("parameter", join(Data.getParameter(data, "picture")));
        r.add("parameterRef", join(Data.getParameter(data, "indirect")));
        r.add("parameterBroken", join(Data.getParameter(data, "broken")));
        r.add("parameterMissing", join(Data.getParameter(data, "nosuch")));
        // Transactions; out-of-band data survives a rollback.
        Data.beginTransaction(data);
        Variant.setInt(Data.getVariant(data, "Results", "tries"), 3);
        int oob = Variant.Create();
        Variant.setInt(oob, 7);
        d.setOOBData("Results", "bonus", new Held(oob), false);
        Data.rollbackTransaction(data);
        r.add("triesAfterRollback", Data.isDataNull(data, "Results", "tries"));
        r.add("bonusAfterRollback", Variant.toInt(Data.getVariant(data, "Results", "bonus")));
        d.setOOBData("Results", "bonus", new Held(0), false);
        r.add("bonusNulled", Data.isDataNull(data, "Results", "bonus"));
        Data.eraseData(data, "Results", "score");
        r.add("scoreErased", Data.isDataNull(data, "Results", "score"));
        // A receiver without a handle does nothing.
        Data none = new Data(0);
        none.eraseAllData_XXX();
        r.add("noReceiverInfo", join(none.getAliasInformation("score")));
        r.add("noReceiverSection", none.getSectionForAlias("score"));
        d.eraseAllTransientData_XXX();
        r.add("afterEraseAll", Data.isTransientDataNull(data, "Session", null));
    }

    static void logRows(Report r) {
        r.add("logName", LogEntry.getCurrentLogName());
        int[] start = LogEntry.getStartTimeForCurrentLog();
        r.add("startFields", start.length);
        r.add("start", Integer.toString(start[0] + 1900));
        r.add("startMonth", start[1]);
        r.add("startDay", start[2]);
        LogEntry.CustomizeCategory("Review");
        r.add("category", LogEntry.CurrentLogCategory());
        LogEntry.CustomizeCategory("Bogus");
        r.add("categoryKept", LogEntry.CurrentLogCategory());
        LogEntry.Customize("Teach", "Custom", 7, 9);
        r.add("customized", LogEntry.CurrentLogCategory());
        r.add("customName", LogEntry.getCurrentLogName());
        LogEntry.CustomizeName("Mine", 3);
        r.add("nameMode3", LogEntry.getCurrentLogName());
        LogEntry.CustomizeScore(2);
        r.add("scoring2", LogEntry.CurrentLogScoring());
        LogEntry.CustomizeScore(1);
        r.add("scoring1", LogEntry.CurrentLogScoring());
        LogEntry.ClearCustomization();
        r.add("cleared", LogEntry.CurrentLogCategory());
        r.add("clearedName", LogEntry.getCurrentLogName());
        r.add("difficulty", LogEntry.CurrentLogDifficulty());
        int v = Variant.Create();
        Variant.setString(v, "seven");
        LogEntry.superLog("AnswerCorrect", "scriptEvent", new Held(v));
        LogEntry.superLog("AnswerIncorrect", "bareEvent", null);
    }

    static void supervisorRows(Report r) {
        int oid = s_oid;
        r.add("instance", Supervisor.GetCurrentActivityInstanceName(oid));
        r.add("path", Supervisor.GetCurrentActivityPath(oid));
        r.add("parent0", Supervisor.GetParentActivityName(oid, 0));
        r.add("parent1", Supervisor.GetParentActivityName(oid, 1));
        r.add("parent9", Supervisor.GetParentActivityName(oid, 9));
        r.add("root", Supervisor.GetRootActivityName(oid));
        r.add("default", Supervisor.GetDefaultActivityName(oid));
        // Another oid gets a Supervisor of its own, with no curriculum.
        r.add("otherDefault", Supervisor.GetDefaultActivityName(4242));
        r.add("otherCurrent", Supervisor.GetCurrentActivityName(4242));
        // The lesson hangs under its start point "Lesson" of the schedule.
        r.add("exists", Supervisor.pathExists(oid, "Lesson"));
        r.add("existsNot", Supervisor.pathExists(oid, "Lesson.Nowhere"));
        r.add("executeUnresolved", Supervisor.ExecuteActivity(oid, "Lesson.Nowhere"));
        r.add("rangeUnresolved", Supervisor.SetStopActivity(oid, "Lesson.Nowhere", false));
        Supervisor.SetSavePoint(oid, "Lesson", "Second");
        r.add("pathAfterSavePoint", Supervisor.GetCurrentActivityPath(oid));
        SuperStartPoints points = Supervisor.GetStartPoints(oid, "", false);
        r.add("deferred", points.m_deferred);
        r.add("startPoints", join(points.m_startPoints));
        r.add("hidden", join(points.m_activities));
        SuperStartPoints none = Supervisor.GetStartPoints(oid, "Nowhere", true);
        r.add("noneDeferred", none.m_deferred);
        r.add("noneStartPoints", join(none.m_startPoints));
        // Runtime context: copies out, refusals as false.
        int v = Variant.Create();
        Variant.setString(v, "blue");
        r.add("merge", Supervisor.mergeRuntimeContext(oid, "colour", v, false));
        Variant.setString(v, "red");
        r.add("mergeAgain", Supervisor.mergeRuntimeContext(oid, "colour", v, false));
        r.add("mergeNull", Supervisor.mergeRuntimeContext(oid, "colour", 0, true));
        int got = Supervisor.getRuntimeContext(oid, "colour");
        r.add("context", Variant.toString(got));
        r.add("contextCopy", got != Supervisor.getRuntimeContext(oid, "colour"));
        r.add("contextMissing", Supervisor.getRuntimeContext(oid, "size"));
        int dict = Dictionary.Create();
        Dictionary.setString(dict, "colour", "green");
        Dictionary.setString(dict, "size", "big");
        Supervisor.mergeRuntimeContextDict(oid, dict, false);
        r.add("mergedKept", Variant.toString(Supervisor.getRuntimeContext(oid, "colour")));
        r.add("mergedNew", Variant.toString(Supervisor.getRuntimeContext(oid, "size")));
        Supervisor.setRuntimeContext(oid, dict);
        r.add("replaced", Variant.toString(Supervisor.getRuntimeContext(oid, "colour")));
        Supervisor.clearRuntimeContext(oid);
        r.add("clearedContext", Supervisor.getRuntimeContext(oid, "colour"));
        // Transactions of the walk.
        Supervisor.beginTransaction(oid);
        r.add("inTransaction", Supervisor.inTransaction(oid));
        Supervisor.rollbackTransaction(oid);
        r.add("afterRollback", Supervisor.inTransaction(oid));
        Supervisor.LogAssessment(oid, "question1", true);
        Supervisor.runPrediction(oid);
        Supervisor.addRangeToDownload(oid, "Lesson.First", "Lesson.Second", false);
        Supervisor.clearDownloadRanges(oid);
        Supervisor.setDefaultActivityBehavior(oid, 0);
        r.add("stillFirst", Supervisor.GetCurrentActivityInstanceName(oid));
    }

    static void statusRows(Report r) {
        UserStatus.DoTimeBasedAction(s_oid);
        UserStatus.DoTimeBasedAction(4242);
        r.add("afterTimeRule", Supervisor.GetCurrentActivityInstanceName(s_oid));
    }
}
