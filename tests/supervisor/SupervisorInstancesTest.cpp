/*
 * Checks the life of supervisors: how they are registered per user, what the first one sets up for
 * the whole process, and what loading a schedule gives back. A lookup creates and registers a
 * supervisor when the user has none, and the factories are registered along with the first.
 * Cleanup empties the registry and bars new supervisors, while removeFromMap drops a single user,
 * who can then be given a new one. The load tests use that to start each case afresh, with the
 * fixture's entry points and an installed reader deciding the result.
 */
#include "SupervisorTestSupport.h"

#include "activity/AGCriteria.h"
#include "activity/AGDecisionAlgorithm.h"
#include "services/IAdmin.h"

namespace SupervisorTest {

using SupervisorRegistry = SupervisorFixture;

// The oid is refused whether or not the registry is empty. The round without others has to come
// first, since the supervisor made in the second stays registered.
TEST_F(SupervisorRegistry, MinusOneThrows9218WithOrWithoutOthers)
{
    for (bool others : {false, true}) {
        SCOPED_TRACE(others);
        if (others)
            supervisor();
        try {
            CSupervisor::GetSupervisor(-1);
            FAIL() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 9218);
            EXPECT_EQ(e.message(), "Cannot start a supervisor using oid of -1.");
        }
    }
}

// A second lookup for the same oid returns the same object. The first supervisor brings only the
// notice that it is not for the logged in user; the warning about several appears once oid 8 joins
// oid 7.
TEST_F(SupervisorRegistry, OneInstancePerOidWithVerboseDataAndSubscribedHandler)
{
    TWTest::LogCapture log;
    EXPECT_FALSE(CSupervisor::Exists(kGraphUser));
    auto first = supervisor();
    EXPECT_TRUE(CSupervisor::Exists(kGraphUser));
    EXPECT_EQ(first.get(), supervisor().get());
    EXPECT_TRUE(first->GetAGData()->isVerbose());
    EXPECT_EQ(first->GetUserOid(), kGraphUser);
    EXPECT_TRUE(log->contains("Not for the logged in User!!! Creating supervisor for the user id = 7"));
    EXPECT_FALSE(log->contains("Multiple Supervisors created"));
    // The alias reads the transient datum Supervisor/bDeveloper.
    first->GetAGData()->setTransientData("Supervisor", "bDeveloper", IVariant(true));
    EXPECT_TRUE(supervisorFactoriesRegistered());

    auto second = CSupervisor::GetSupervisor(8);
    EXPECT_TRUE(log->contains("Multiple Supervisors created. This could be dangerous..."));
    try {
        // Adding directly is refused as well, even though it is the very object already registered
        // for 8.
        CSupervisor::addToMap(8, second);
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 9219);
        EXPECT_EQ(e.message(), "Cannot instantiate two CSupervisors for the same login id.");
    }
    CSupervisor::removeFromMap(8);
    EXPECT_FALSE(CSupervisor::Exists(8));
}

// The ban covers both a user who had a supervisor before and one who never did. Code 9219 also
// stands for a duplicate registration, so the message is needed to tell the two apart.
TEST_F(SupervisorRegistry, CleanupEmptiesTheMapAndForbidsNewSupervisors)
{
    supervisor();
    CSupervisor::Cleanup();
    EXPECT_FALSE(CSupervisor::Exists(kGraphUser));
    EXPECT_FALSE(supervisorFactoriesRegistered());
    for (std::int32_t oid : {kGraphUser, 9}) {
        SCOPED_TRACE(oid);
        try {
            CSupervisor::GetSupervisor(oid);
            FAIL() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 9219);
            EXPECT_EQ(e.message(), "Cannot start a supervisor after shutdown.");
        }
    }
}

TEST_F(SupervisorRegistry, CurrentWithNobodyLoggedInPassesNotLoggedIn)
{
    // With nobody logged in, GetCurrent passes on the admin's own error code, while
    // ExistsForCurrentUser answers false and does not throw.
    IAdmin::instance().reset();
    try {
        CSupervisor::GetCurrent();
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), IAdmin::NotLoggedIn);
    }
    EXPECT_FALSE(CSupervisor::ExistsForCurrentUser());
}

using SupervisorRegistrations = SupervisorFixture;

// Creation goes by name through process-wide factories, so a cleared factory must throw for a name
// that it created before.
TEST_F(SupervisorRegistrations, EveryNameCreatesItsKindUntilCleared)
{
    CSupervisor::registerFactories();
    struct Case {
        const char* name;
        const char* typeName;
    };
    // Name and type name can differ: Subject, Topic and Lesson all create a node whose type is AG.
    const Case cases[] = {{"start", "start"},   {"stop", "stop"},     {"link", "link"},   {"soft", "soft"},
                          {"Decision", "Decision"}, {"Activity", "Activity"}, {"Subject", "AG"}, {"Topic", "AG"},
                          {"Lesson", "AG"},     {"AG", "AG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CountedPointer<AGNode> node = AGNodeFactory::instance().CreateNode(c.name);
        // An assertion that ends the test, because the next line dereferences the node.
        ASSERT_TRUE(node);
        EXPECT_EQ(node->GetTypeName(), c.typeName);
    }
    // A name that was not registered throws; it does not give back an empty node.
    EXPECT_THROW(AGNodeFactory::instance().CreateNode("trans"), IException);
    for (const char* kind : {"unary", "binary", "trinary", "default", "string", "script", "array", "dict",
                             "subscript", "intrinsic", "group"})
        EXPECT_TRUE(CriteriaFactory::instance().create(kind)) << kind;
    EXPECT_TRUE(DecisionAlgorithmFactory::instance().create("adhoc"));
    EXPECT_TRUE(AActivityDefinitionFactory::instance().CreateDefinition("A"));
    EXPECT_TRUE(AActivityDefinitionFactory::instance().CreateDefinition("G"));
    EXPECT_TRUE(AGActionRegistry::isRegistered("event"));

    // Capturing starts after the registration, so the log holds only what clearing writes.
    TWTest::LogCapture log;
    CSupervisor::clearFactories();
    EXPECT_TRUE(log->contains("Preparing to clear all supervisor factories."));
    EXPECT_TRUE(log->contains("Finished clear of all supervisor factories."));
    for (const char* name : {"start", "Activity", "AG"})
        EXPECT_THROW(AGNodeFactory::instance().CreateNode(name), IException) << name;
    EXPECT_THROW(CriteriaFactory::instance().create("unary"), IException);
    EXPECT_THROW(DecisionAlgorithmFactory::instance().create("adhoc"), IException);
    EXPECT_THROW(AActivityDefinitionFactory::instance().CreateDefinition("A"), IException);
    EXPECT_FALSE(AGActionRegistry::isRegistered("null"));
    // Clearing twice logs nothing more; a later first supervisor registers again.
    log->clear();
    CSupervisor::clearFactories();
    EXPECT_FALSE(log->contains("Preparing"));
    supervisor();
    EXPECT_TRUE(AGNodeFactory::instance().CreateNode("start"));
}

// The names are matched as text and case counts: ccoStatus begins with a small letter, unlike its
// accessor. A changed spelling would break the match with messages posted by name.
TEST_F(SupervisorRegistrations, TheEighteenAtomsCarryTheirNames)
{
    const std::pair<NameAtom (*)(), const char*> atoms[] = {
        {superEventSuper, "Super"},
        {superEventRuntime, "Runtime"},
        {superEventLoadDef, "LoadDef"},
        {superEventCompleteCurrent, "CompleteCurrent"},
        {superEventExecuteError, "ExecuteError"},
        {superEventRunDefault, "RunDefault"},
        {superEventRunLogoff, "RunLogoff"},
        {superEventRunStartEndTag, "RunStartEndTag"},
        {superEventVersionMismatch, "VersionMismatch"},
        {superEventDownloadBegin, "DownloadBegin"},
        {superEventDownloadProgress, "DownloadProgress"},
        {superEventDownloadAborted, "DownloadAborted"},
        {superEventActivityReady, "ActivityReady"},
        {superEventCcoStatus, "ccoStatus"},
        {superEventRunDefaultOverridden, "RunDefaultOverridden"},
        {superEventRunStartEndFinished, "RunStartEndFinished"},
        {superEventResumeCurrentActivity, "ResumeCurrentActivity"},
        {superEventDownloadRangeComplete, "DownloadRangeComplete"}};
    for (const auto& [accessor, name] : atoms)
        EXPECT_STREQ(accessor().c_str(), name);
}

using SupervisorLoad = SupervisorFixture;

// Load hands these codes of the entry point source back unchanged and builds no schedule. The
// supervisor is removed after each code so that the next Load starts unloaded.
TEST_F(SupervisorLoad, CodesOfTheSourcePassThroughWithoutASchedule)
{
    for (std::int32_t code : {0, 4, 6}) {
        SCOPED_TRACE(code);
        entryPoints.code = code;
        auto sup = supervisor();
        EXPECT_EQ(sup->Load(), code);
        EXPECT_FALSE(sup->GetSchedule());
        CSupervisor::removeFromMap(kGraphUser);
    }
}

TEST_F(SupervisorLoad, FiveBuildsTheRootWithEachJoinNodeAsAStartPoint)
{
    // Each entry is read into one join node, and the node's name becomes the start point: oid 11
    // gives "first" and oid 12 gives "second".
    entryPoints.entries = {{11, {1, 2}}, {12, {3}}};
    ScopedInstall<SupervisorEntryPointReader> reader(&setSupervisorEntryPointReader,
        [](const SupervisorEntryPoint& entry) -> CountedPointer<AGNode> {
            return makeJoin(IJoinNode::Start, entry.oid == 11 ? "first" : "second");
        });
    auto sup = supervisor();
    EXPECT_EQ(sup->Load(), 5);
    // Ends the test when there is no schedule, since its definition is reached through the pointer
    // just below.
    ASSERT_TRUE(sup->GetSchedule());
    auto* def = dynamic_cast<IActivityGraphDefinition*>(sup->GetSchedule()->GetDefinition().get());
    ASSERT_TRUE(def);
    std::vector<std::string> names;
    for (const auto& [name, node] : def->GetStartPoints())
        names.push_back(name.std());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
    EXPECT_GT(store->loads, 0);
    const auto info = sup->getCurrentInformation();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_name, "Login");
    EXPECT_EQ(info->m_category, "Super");
    EXPECT_EQ(sup->Load(), 0); // already loaded
}

// A missing reader and a node of the wrong kind give the same message with the entry's oid, 21. An
// exception from the reader does not leave Load: its text is logged after "Caught" and the result
// is 7 as well.
TEST_F(SupervisorLoad, EntryPointsThatDoNotReadGiveSeven)
{
    struct Case {
        const char* label;
        SupervisorEntryPointReader reader;
        const char* logged;
    };
    const Case cases[] = {
        {"no reader", {}, "Expected an IJoinNode, did not get it after streaming entry point 21"},
        {"not a join", [](const SupervisorEntryPoint&) -> CountedPointer<AGNode> { return makeActivity("A"); },
         "Expected an IJoinNode, did not get it after streaming entry point 21"},
        {"throws", [](const SupervisorEntryPoint&) -> CountedPointer<AGNode> { throw IException(3, "bad bytes"); },
         "Caught bad bytes"}};
    entryPoints.entries = {{21, {9}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedInstall<SupervisorEntryPointReader> reader(&setSupervisorEntryPointReader, c.reader);
        TWTest::LogCapture log;
        auto sup = supervisor();
        EXPECT_EQ(sup->Load(), 7);
        EXPECT_FALSE(sup->GetSchedule());
        EXPECT_EQ(levelOf(*log, c.logged), LogLevel::Critical);
        EXPECT_TRUE(log->contains("Error creating schedule from binary versions:"));
        CSupervisor::removeFromMap(kGraphUser);
    }
}

// Two session values are put in first to show that logging the load also clears them: both must
// read as null afterwards.
TEST_F(SupervisorLoad, LoadedRecordCarriesTheMachineAndSession)
{
    auto sup = supervisor();
    sup->GetAGData()->setData("Sessions", "Open", IVariant(3));
    sup->GetAGData()->setData("Sessions", "history", IVariant(4));
    sup->LogSupervisorLoaded();
    EXPECT_TRUE(sup->GetAGData()->getData("Sessions", "Open").isNull());
    EXPECT_TRUE(sup->GetAGData()->getData("Sessions", "history").isNull());
    // One record exactly, and the test stops here otherwise, because the lines below index it.
    ASSERT_EQ(events.records.size(), 1u);
    EXPECT_EQ(events.records[0].kind, 29);
    EXPECT_EQ(events.records[0].name, "Supervisor Loaded");
    // Only the keys are looked for in the record's text, since values such as free memory differ
    // from one machine to the next.
    for (const char* key : {"OS", "MemFree", "MemTotal", "TimeSkew", "SchoolYear", "SessionID"})
        EXPECT_NE(events.records[0].value.find(key), std::string::npos) << key;
}

} // namespace SupervisorTest
