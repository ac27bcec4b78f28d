// Events (the kind table, the constructors, their text) and the customization of
// the stored record (name and score modes, the custom category, transactions, and
// what is left after shutdown).
#include "SuperLogTestSupport.h"

#include "foundation/VDictionary.h"

namespace SuperLogTest {

namespace {

// The position in the table is the kind number, so the order is part of the test: "AnswerCorrect"
// stands at index 19, the kind that the customization tests log. A new kind belongs at the end, or
// the numbers after it shift.
const char* const kTableOfKinds[] = {
    "Error",          "MouseMove",        "KeyUp",          "KeyDown",          "KeyPress",
    "BrowseEnter",    "BrowseLeave",      "BrowseOver",     "Event",            "TimeLineBegin",
    "TimeLineEnd",    "SceneRun",         "SceneFinished",  "ActivityEnter",    "ActivityExit",
    "ActivityBegin",  "ActivityComplete", "ActivityValue",  "ActivityParameter", "AnswerCorrect",
    "AnswerIncorrect", "MasteryAchieved", "DebugDataSet",   "ActivityInterrupt", "AssessmentComplete",
    "Inactivity",     "SkillAssessment",  "AskQuestion",    "SupervisorContext", "SessionStart",
    "RuntimePaused",  "RuntimeResumed",   "AssessmentResult", "ClickStats",     "TransBegin",
    "TransRollback",  "TransCommit",      "TransContinue",  "UserActivityEvent",
};

// A mouse position as the events carry it; the keys are the capital X and Y that the MouseMove
// text looks up.
VDictionary superLogPoint(int x, int y)
{
    VDictionary d;
    d["X"] = IVariant(x);
    d["Y"] = IVariant(y);
    return d;
}

} // namespace

TEST(SuperLogEvents, KindTableBothWays)
{
    // An ASSERT and not an EXPECT, because the loop below indexes the table up to the kind count
    // and would read past its end if the table were shorter.
    ASSERT_EQ(std::size(kTableOfKinds), static_cast<std::size_t>(kSuperLogKindCount));
    for (std::int32_t kind = 0; kind < kSuperLogKindCount; ++kind) {
        SCOPED_TRACE(kTableOfKinds[kind]);
        EXPECT_EQ(SuperLog::kindOfName(kTableOfKinds[kind]), kind);
        EXPECT_EQ(SuperLog::nameOfKind(kind).std(), kTableOfKinds[kind]);
    }
    // Names must match exactly: another case, a longer word or a leading space gives 255.
    // "Unknown" is the text for numbers without a name and not a kind of its own, so it gives 255
    // too.
    for (const char* unknown : {"", "error", "MouseMoved", "Unknown", " KeyUp"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(SuperLog::kindOfName(unknown), 255);
    }
    // With 39 kinds the last valid number is 38, so 39 is the first one outside the table; -1
    // checks the lower end.
    for (std::int32_t kind : {-1, 39, 254, 255, 1000}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(SuperLog::nameOfKind(kind).std(), "Unknown");
    }
}

TEST(SuperLogEvents, FourConstructors)
{
    VDictionary original = superLogPoint(1, 2);
    const IVariant value(original);
    struct Case {
        const char* name;
        SuperLogEvent event;
        const char* eventName;
        std::int32_t kind;
        std::uint32_t seconds;
        bool nullValue;
    };
    // Each constructor adds one thing to the one before, and what is not given keeps its default:
    // kind 255, 0 seconds and a null value.
    const Case cases[] = {
        {"empty", SuperLogEvent(), "", 255, 0, true},
        {"name and kind", SuperLogEvent("Q1", 19), "Q1", 19, 0, true},
        {"with a value", SuperLogEvent("move", 1, value), "move", 1, 0, false},
        {"with seconds", SuperLogEvent("Context", 28, value, 42), "Context", 28, 42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.m_name.std(), c.eventName);
        EXPECT_EQ(c.event.m_kind, c.kind);
        EXPECT_EQ(c.event.m_seconds, c.seconds);
        EXPECT_EQ(c.event.m_value.isNull(), c.nullValue);
    }
    // The value is a copy: the producer's dictionary may change afterwards.
    SuperLogEvent copied("move", 1, value);
    // The change goes through the dictionary that value itself holds, the one the event was made
    // from. The event must still answer 1 for X.
    value.toDictionary()->operator[]("X") = IVariant(99);
    EXPECT_EQ(copied.m_value.toDictionary()->find("X")->toInt(), 1);
}

TEST(SuperLogEvents, ToStringByKind)
{
    VDictionary values;
    values["speed"] = IVariant(3);
    TWString valuesText;
    // The expected text is made with the dictionary's own dump, so the test fixes where the dump
    // appears in the event's text and not how a dictionary is laid out.
    values.dump(valuesText);
    struct Case {
        std::int32_t kind;
        IVariant value;
        std::string expected;
    };
    // Each text begins with the name and the seconds, then the kind's name. A MouseMove whose
    // value is no dictionary leaves both coordinates blank instead of failing. Key kinds quote the
    // value, numbers included, so 13 becomes '13'. Kinds without a form of their own, such as
    // Event, leave the value out, and number 200 prints as Unknown.
    const std::vector<Case> cases = {
        {1, IVariant(superLogPoint(3, 4)), "e 12 sec. MouseMove X: 3 Y: 4"},
        {1, IVariant(5), "e 12 sec. MouseMove X:  Y: "},
        {2, IVariant("a"), "e 12 sec. KeyUp'a'"},
        {3, IVariant(13), "e 12 sec. KeyDown'13'"},
        {4, IVariant("q"), "e 12 sec. KeyPress'q'"},
        {17, IVariant(values), "e 12 sec. ActivityValue[dictionary]:\n" + valuesText.std()},
        {18, IVariant(values), "e 12 sec. ActivityParameter[dictionary]:\n" + valuesText.std()},
        {25, IVariant(300), "e 12 sec. Inactivity 300 sec."},
        {28, IVariant("Unit.A"), "e 12 sec. SupervisorContextUnit.A"},
        {8, IVariant("ignored"), "e 12 sec. Event"},
        {19, IVariant(), "e 12 sec. AnswerCorrect"},
        {200, IVariant("x"), "e 12 sec. Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(SuperLogEvent("e", c.kind, c.value, 12).toString().std(), c.expected);
    }
}

using SuperLogCustomization = SuperLogFixture;

TEST_F(SuperLogCustomization, NameModesInReadsAndStoredRecords)
{
    struct Case {
        std::int32_t mode;
        const char* custom;
        const char* expected;
        const char* combined;
    };
    // Mode 1 puts the custom text before the activity's name, 2 puts it after, and 3 replaces the
    // name. Other numbers, 7 and -1 here, act like 0 and ignore the custom text. The combined name
    // is filled only by the two modes that join texts.
    const Case cases[] = {
        {0, "X", "Fractions", ""},
        {1, "Pre-", "Pre-Fractions", "Pre-Fractions"},
        {2, "-Post", "Fractions-Post", "Fractions-Post"},
        {3, "Only", "Only", ""},
        {7, "X", "Fractions", ""},
        {-1, "X", "Fractions", ""},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // This is the object in force and not a copy, so the changes made through it show in the
        // calls on ISuperLog below. It is shared by all rows, hence the clear.
        const SmartPointer<LogRecordCustomization> custom = ISuperLog::getCustomization();
        custom->clear();
        custom->setNameMode(c.mode);
        custom->m_customName = c.custom;
        EXPECT_EQ(ISuperLog::getCurrentLogName().std(), c.expected);
        // Checked after the name was read, because the custom text is set as a plain field and the
        // two parts can be joined only when the name is asked for.
        EXPECT_EQ(custom->m_combinedName.std(), c.combined);
        ISuperLog::Log("Q1", 19);
        ISuperLog::finishCurrentLog();
        char name[16];
        // Records are stored under an eight-digit counter from 00000001. Each row finishes exactly
        // one log, so the local count stays in step with the files.
        std::snprintf(name, sizeof name, "%08d", ++stored);
        EXPECT_EQ(readStored(name).record.m_info.name.std(), c.expected);
    }
}

TEST_F(SuperLogCustomization, ScoreModesAndCustomCategory)
{
    struct Case {
        std::int32_t scoreMode;
        bool recordScoring;
        const char* category;
        bool expectedScoring;
        const char* expectedCategory;
    };
    // Score mode 0 takes the flag of the activity, 1 turns scoring off and 2 turns it on, whatever
    // the activity says. An empty custom category leaves the activity's own, "Math". The two
    // settings are independent, so the rows mix them.
    const Case cases[] = {
        {0, true, "", true, "Math"},  {0, false, "", false, "Math"},         {1, true, "Review", false, "Review"},
        {2, false, "", true, "Math"}, {2, true, "Review", true, "Review"},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scoreMode << " " << c.recordScoring << " '" << c.category << "'");
        host.scoring = c.recordScoring;
        // A new activity each time, so that the record takes the scoring flag.
        host.info.name = TWString("Fractions" + std::to_string(stored));
        const SmartPointer<LogRecordCustomization> custom = ISuperLog::getCustomization();
        custom->clear();
        custom->m_scoreMode = c.scoreMode;
        custom->m_customCategory = c.category;
        // Both values are read before the record exists and again from the stored file, so the
        // live answer and the written one have to agree.
        EXPECT_EQ(ISuperLog::CurrentLogScoring(), c.expectedScoring);
        EXPECT_EQ(ISuperLog::CurrentLogCategory().std(), c.expectedCategory);
        ISuperLog::Log("Q1", 19);
        ISuperLog::finishCurrentLog();
        char name[16];
        std::snprintf(name, sizeof name, "%08d", ++stored);
        const ISuperLogRecord record = readStored(name).record;
        EXPECT_EQ(record.m_scoring, c.expectedScoring);
        EXPECT_EQ(record.m_info.category.std(), c.expectedCategory);
    }
}

TEST_F(SuperLogCustomization, TransactionsCopyCommitAndRollBack)
{
    enum Step { Begin, Commit, Rollback, Abort, Change };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool inTransaction;
        const char* nameInForce;
        const char* committedName;
    };
    // Before each case: mode 1 with "A"; Change sets mode 3 with "B" on what is in force.
    const std::vector<Case> cases = {
        {"rollback at depth 1", {Begin, Change, Rollback}, false, "AFractions", "AFractions"},
        {"commit at depth 1", {Begin, Change, Commit}, false, "B", "B"},
        {"open transaction", {Begin, Change}, true, "B", "AFractions"},
        {"nested, one commit", {Begin, Begin, Change, Commit}, true, "B", "AFractions"},
        {"nested, two commits", {Begin, Begin, Change, Commit, Commit}, false, "B", "B"},
        {"abort at depth 3", {Begin, Begin, Begin, Change, Abort}, false, "AFractions", "AFractions"},
        {"commit after abort", {Begin, Change, Abort, Commit}, false, "AFractions", "AFractions"},
        {"at depth 0", {Commit, Rollback, Change}, false, "B", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows end with a transaction still open. It has to be dropped first, or
        // getCustomization would return that row's copy and not the committed object.
        ISuperLog::abortTransactionAtShutdown();
        const SmartPointer<LogRecordCustomization> committed = ISuperLog::getCustomization();
        committed->clear();
        committed->setNameMode(1);
        committed->m_customName = "A";
        for (Step step : c.steps) {
            switch (step) {
            case Begin:
                // The mode check after this holds because every row begins its transactions before
                // its Change step; a row that began one afterwards would find mode 3.
                ISuperLog::beginTransaction();
                // The copy starts with the values in force.
                EXPECT_EQ(ISuperLog::getCustomization()->m_nameMode, 1);
                break;
            case Commit:
                ISuperLog::commitTransaction();
                break;
            case Rollback:
                ISuperLog::rollbackTransaction();
                break;
            case Abort:
                ISuperLog::abortTransactionAtShutdown();
                break;
            case Change:
                ISuperLog::getCustomization()->setNameMode(3);
                ISuperLog::getCustomization()->m_customName = "B";
                break;
            }
        }
        EXPECT_EQ(ISuperLog::inTransaction(), c.inTransaction);
        // Outside a transaction the object in force is the same one as before the steps, even
        // after a commit. A commit therefore writes the copy's values into the existing object and
        // does not swap it, and pointers held by callers stay current.
        EXPECT_EQ(ISuperLog::getCustomization() == committed, !c.inTransaction);
        EXPECT_EQ(ISuperLog::getCurrentLogName().std(), c.nameInForce);
        // Asks the committed object directly, so its values can be seen while an open transaction
        // has others in force.
        EXPECT_EQ(committed->nameFor("Fractions").std(), c.committedName);
    }
}

TEST_F(SuperLogCustomization, StoredRecordFollowsTheCopyInForce)
{
    // The event is logged before the transaction begins. The record still gets "Txn", so the
    // customization is applied when the log is finished and not when it starts.
    ISuperLog::Log("Q1", 19);
    ISuperLog::beginTransaction();
    ISuperLog::getCustomization()->m_customCategory = "Txn";
    ISuperLog::finishCurrentLog();
    EXPECT_EQ(readStored("00000001").record.m_info.category.std(), "Txn");
    // The rollback comes after the record was stored and only affects what is in force from now
    // on, which is the activity's own category again.
    ISuperLog::rollbackTransaction();
    EXPECT_EQ(ISuperLog::CurrentLogCategory().std(), "Math");
}

TEST_F(SuperLogCustomization, AfterShutdownEverythingAnswersItsDefault)
{
    ISuperLog::Log("Q1", 19);
    ISuperLog::getCustomization()->m_customCategory = "Kept";
    // No finishCurrentLog comes before this, so Shutdown itself has to store the open record; it
    // is the single file expected at the end.
    ISuperLog::Shutdown();
    EXPECT_EQ(ISuperLog::instance(), nullptr);
    // Without an instance the caller still gets an object and not null, so code that sets fields
    // on it needs no check. Each call makes a new one, and what is set on it is lost, as the next
    // lines show.
    const SmartPointer<LogRecordCustomization> loose = ISuperLog::getCustomization();
    ASSERT_TRUE(loose);
    EXPECT_TRUE(loose->m_customCategory.empty());
    loose->m_customCategory = "Lost";
    loose->setNameMode(3);
    EXPECT_TRUE(ISuperLog::getCustomization()->m_customCategory.empty());
    EXPECT_FALSE(ISuperLog::getCustomization() == loose);
    EXPECT_EQ(ISuperLog::CurrentLogCategory().std(), "");
    EXPECT_EQ(ISuperLog::CurrentLogDifficulty(), 0);
    EXPECT_EQ(ISuperLog::getCurrentLogName().std(), "");
    EXPECT_FALSE(ISuperLog::CurrentLogScoring());
    EXPECT_EQ(ISuperLog::getStartTimeForCurrentLog().seconds(), 0);
    // Has no effect without an instance: no transaction is opened that somebody would have to
    // close.
    ISuperLog::beginTransaction();
    EXPECT_FALSE(ISuperLog::inTransaction());
    // Dropped: nothing is stored any more.
    ISuperLog::Log("Q2", 19);
    ISuperLog::finishCurrentLog();
    // Shutting down twice is allowed and must not write another record.
    ISuperLog::Shutdown();
    EXPECT_EQ(recordFiles(), std::vector<std::string>{"00000001"});
}

} // namespace SuperLogTest
