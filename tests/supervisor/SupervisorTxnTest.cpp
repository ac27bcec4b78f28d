// Transactions of the walk state and AGData together, and their records.
#include "SupervisorEventSupport.h"

namespace SupervisorTest {

namespace {

// The transaction records (kinds 34 to 36), as "kind name".
std::vector<std::string> recordNames(const RecordingEventLog& events)
{
    // Leaves out other kinds, such as the 16 that a completed activity records, so the tests can
    // compare the transaction records alone.
    std::vector<std::string> names;
    for (const auto& record : events.records)
        if (record.kind >= 34 && record.kind <= 36)
            names.push_back(std::to_string(record.kind) + " " + record.name);
    return names;
}

} // namespace

using SupervisorTxn = EventFixture;

TEST_F(SupervisorTxn, OnlyTheOutermostLevelCommitsOrRollsBack)
{
    enum Op { Begin, Commit, Rollback, Abort };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::int32_t depth;
        bool valueKept; // the datum written after the first begin
        std::vector<std::string> records;
    };
    // An inner commit or rollback only lowers the depth: after two begins, a rollback and a
    // commit, the value stays and just one commit is recorded. An abort ends all levels at once,
    // so depth 3 goes to 0 with a single record. At depth 0 each of them does nothing.
    const Case cases[] = {
        {"begin twice, commit once", {Begin, Begin, Commit}, 1, true, {"34 Begin Txn"}},
        {"begin twice, commit twice", {Begin, Begin, Commit, Commit}, 0, true, {"34 Begin Txn", "36 Commit Txn"}},
        {"begin, rollback", {Begin, Rollback}, 0, false, {"34 Begin Txn", "35 Rollback Txn"}},
        {"nested rollback then commit", {Begin, Begin, Rollback, Commit}, 0, true, {"34 Begin Txn", "36 Commit Txn"}},
        {"commit and rollback at depth 0", {Commit, Rollback}, 0, true, {}},
        {"abort at depth 3", {Begin, Begin, Begin, Abort}, 0, false, {"34 Begin Txn", "35 Abort Txn"}},
        {"abort at depth 0", {Abort}, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.records.clear();
        auto sup = supervisor();
        // The datum is written once, after the first operation. In the rows that start with Begin
        // it lies inside the transaction and can be lost; in the others, such as a lone Abort, it
        // is written at depth 0 and stays 3.
        bool written = false;
        for (Op op : c.ops) {
            switch (op) {
            case Begin:
                sup->beginTransaction();
                break;
            case Commit:
                sup->commitTransaction();
                break;
            case Rollback:
                sup->rollbackTransaction();
                break;
            case Abort:
                sup->abortTxnAtShutdown();
                break;
            }
            if (!written) {
                sup->GetAGData()->setData("Progress", "step", IVariant(3));
                written = true;
            }
        }
        EXPECT_EQ(sup->transactionDepth(), c.depth);
        EXPECT_EQ(sup->InTransaction(), c.depth != 0);
        // Nested levels are not passed on to the data: after two begins and one commit the
        // supervisor is at depth 1, and so is the data, whose transaction spans the outermost
        // level.
        EXPECT_EQ(sup->GetAGData()->transactionDepth(), c.depth == 0 ? 0 : 1);
        // The event log's customization transaction goes in step.
        EXPECT_EQ(ISuperLog::inTransaction(), c.depth != 0);
        // A value that was rolled back reads as 0 here, because the datum did not exist before the
        // transaction.
        EXPECT_EQ(sup->GetAGData()->getData("Progress", "step").toInt(), c.valueKept ? 3 : 0);
        EXPECT_EQ(recordNames(events), c.records);
        // Each row needs a new supervisor, as the first one ends at depth 1 and would pass that on
        // to the next.
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(SupervisorTxn, ARollbackRestoresTheWalkStateAndContext)
{
    TWTest::LogCapture log;
    auto sup = walkingAB();
    sup->setRuntimeContextValue("kept", IVariant(1), true);
    sup->beginTransaction();
    sup->setRuntimeContextValue("inside", IVariant(2), true);
    // Overwrites a value from before the transaction, while "inside" is new. The rollback has to
    // treat them differently: the first returns to 1, the second disappears.
    sup->setRuntimeContextValue("kept", IVariant(5), true);
    // Moves the walk from A to B inside the transaction, so the rollback has a step to take back.
    sup->CompleteCurrentActivity(true);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"B"}));
    sup->rollbackTransaction();
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(sup->getRuntimeContext("inside").isNull());
    EXPECT_EQ(sup->getRuntimeContext("kept").toInt(), 1);
    // The records carry the runtime context of their moment.
    EXPECT_EQ(recordNames(events), (std::vector<std::string>{"34 Begin Txn", "35 Rollback Txn"}));
    const auto begin = std::find_if(events.records.begin(), events.records.end(),
                                    [](const auto& record) { return record.kind == 34; });
    // Has to be an ASSERT: the lines below dereference the iterator.
    ASSERT_NE(begin, events.records.end());
    EXPECT_NE(begin->value.find("kept"), std::string::npos);
    // The context was written into the record when the transaction began, before "inside" was set,
    // so a later change must not show up in it.
    EXPECT_EQ(begin->value.find("inside"), std::string::npos);
    EXPECT_EQ(levelOf(*log, "Begin Transaction..."), LogLevel::Debug);
    EXPECT_EQ(levelOf(*log, "Rollback Transaction..."), LogLevel::Debug);
}

TEST_F(SupervisorTxn, TheEventLogsCustomizationRollsBackWithTheSupervisor)
{
    ISuperLog::instance();
    auto sup = supervisor();
    ISuperLog::getCustomization()->m_customCategory = "Before";
    sup->beginTransaction();
    ISuperLog::getCustomization()->m_customCategory = "Inside";
    sup->rollbackTransaction();
    EXPECT_EQ(ISuperLog::getCustomization()->m_customCategory, "Before");
    sup->beginTransaction();
    ISuperLog::getCustomization()->m_customCategory = "Kept";
    sup->commitTransaction();
    EXPECT_EQ(ISuperLog::getCustomization()->m_customCategory, "Kept");
    // The customization is shared through ISuperLog and not owned by the supervisor, so "Kept"
    // would otherwise reach the next test.
    ISuperLog::getCustomization()->clear();
}

TEST_F(SupervisorTxn, ACommitKeepsTheWalkState)
{
    TWTest::LogCapture log;
    auto sup = walkingAB();
    sup->beginTransaction();
    sup->CompleteCurrentActivity(true);
    sup->commitTransaction();
    // An empty transaction rolled back after the commit: it returns to B, which shows that the
    // commit made B the state to go back to and left no older copy of A behind.
    sup->beginTransaction();
    sup->rollbackTransaction();
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"B"}));
    EXPECT_EQ(levelOf(*log, "Commit Transaction..."), LogLevel::Debug);
}

TEST_F(SupervisorTxn, AbortAtShutdownDropsTheStateAtOnce)
{
    TWTest::LogCapture log;
    auto sup = walkingAB();
    for (int i = 0; i < 3; ++i)
        sup->beginTransaction();
    sup->CompleteCurrentActivity(true);
    // One call ends the three levels begun above and takes the walk back from B to A, the state
    // before the first of them.
    sup->abortTxnAtShutdown();
    EXPECT_EQ(sup->transactionDepth(), 0);
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"A"}));
    EXPECT_EQ(levelOf(*log, "Abort Transaction..."), LogLevel::Debug);
    // Nothing is left to commit.
    sup->commitTransaction();
    EXPECT_EQ(stackNames(*sup), (std::vector<std::string>{"A"}));
}

TEST_F(SupervisorTxn, DefaultBehaviourTwoRollsBackBeforeTheDefault)
{
    auto sup = walkingAB();
    sup->beginTransaction();
    sup->GetAGData()->setData("Progress", "step", IVariant(3));
    sup->SetDefaultBehavior(2);
    // Clears what the setup left, so that the journal and the records hold only what
    // RunDefaultActivity does. That is why the rollback record appears without its begin.
    journal.clear();
    events.records.clear();
    sup->RunDefaultActivity();
    EXPECT_FALSE(sup->InTransaction());
    // Null and not 0: the datum was first written inside the transaction, so the rollback removes
    // it altogether.
    EXPECT_TRUE(sup->GetAGData()->getData("Progress", "step").isNull());
    EXPECT_EQ(recordNames(events), (std::vector<std::string>{"35 Rollback Txn"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"run A"}));
}

} // namespace SupervisorTest

namespace SupervisorTest {

namespace {

// The event log's view of a session whose current activity is named by the test.
class NamedActivityHost : public ISuperLogHost {
public:
    // Fills in the login but returns false and leaves the session id empty.
    bool session(NumberedName& login, TWString& sessionId) override
    {
        login = NumberedName{kGraphUser, "pupil"};
        sessionId = TWString();
        return false;
    }
    Activity currentActivity(IActivityInfo& info, bool& scoring) override
    {
        info.name = activityName;
        scoring = false;
        return Activity::Current;
    }
    TWString activityPath() override { return activityName; }
    VDictionary runtimeContext() override { return {}; }
    // Passes on the log's own state, so the host cannot disagree with it about an open
    // transaction.
    bool inTransaction() override { return ISuperLog::inTransaction(); }
    TWString cacheFolder() override { return "/nonexistent"; }

    TWString activityName = "Lesson";
    ScopedInstall<ISuperLogHost*> installed{&setSuperLogHost, this};
};

} // namespace

TEST_F(SupervisorTxn, SavePointsOneToThreeFinishTheCurrentRecord)
{
    NamedActivityHost host;
    // Runs one past the range on the low side and two on the high side: 0, 4 and 5 must leave the
    // record open, 1 to 3 must finish it.
    for (std::int32_t kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        ISuperLog::Log("Begin", 15);
        ASSERT_TRUE(ISuperLog::instance());
        // Proves that the record is open under the host's activity name; without this, an empty
        // name further down could also mean that no record was ever begun.
        ASSERT_EQ(ISuperLog::instance()->currentRecord().m_info.name, "Lesson");
        auto sup = supervisor();
        sup->BeginNewActivity(activity("A", kind));
        EXPECT_EQ(ISuperLog::instance()->currentRecord().m_info.name.empty(), kind >= 1 && kind <= 3);
        // Closes the record that the kinds 0, 4 and 5 leave open, so that the next pass begins
        // with a new one.
        ISuperLog::finishCurrentLog();
        CSupervisor::removeFromMap(kGraphUser);
    }
}

} // namespace SupervisorTest
