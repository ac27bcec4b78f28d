// The look-ahead walked over definition files whose groups record their downloads.
#include "activity/GraphFileSupport.h"
#include "activity/GraphTestSupport.h"
#include "support/TestLog.h"
#include "support/WaitUntil.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "foundation/Work.h"
#include "supervisor/Evaluator.h"
#include "supervisor/SupervisorNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace TW;
using GraphFileTest::GraphFolder;

// One recorded Download call. The defaulted equality lets whole vectors of these be compared by
// EXPECT_EQ, so the order of the calls is checked along with group and priority.
struct Fetch {
    std::string group;
    std::int32_t priority;
    bool operator==(const Fetch&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints A2@-1 instead of raw bytes when a
// comparison fails.
[[maybe_unused]] void PrintTo(const Fetch& f, std::ostream* os)
{
    *os << f.group << "@" << f.priority;
}

// Records each download with its priority; downloaded only when a test says so.
// A held group blocks its download until released.
class LookAheadGroups {
public:
    // Being nested, a group may use the owner's private mutex, condition variable and lists. It
    // keeps a plain reference to the owner, so no download may reach a group after the owner is
    // gone.
    class Group : public AGAssetGroup {
    public:
        Group(LookAheadGroups& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}
        bool isDownloaded() override { return downloaded; }
        // The call is recorded and announced before it blocks, so a test can see through
        // waitForFetches that a held download has begun. While it waits, the condition variable
        // gives the mutex up, which keeps take(), group() and hold() usable from the test thread.
        void Download(std::int32_t priority) override
        {
            std::unique_lock<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_fetches.push_back({m_name, priority});
            m_owner.m_changed.notify_all();
            m_owner.m_changed.wait(lock, [this] { return !m_owner.m_hold; });
        }
        void Abort(bool) override {}
        // Atomic because the test sets it without the owner's mutex, while an evaluator may ask
        // isDownloaded() on another thread. Download() never sets it, so a fetched group still
        // counts as missing until a test says otherwise.
        std::atomic<bool> downloaded{false};

    private:
        LookAheadGroups& m_owner;
        std::string m_name;
    };

    // Hands over the records and leaves the list empty, so each call returns just what was fetched
    // since the one before. Tests also call it to throw away the records of a finished case.
    std::vector<Fetch> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_fetches, {});
    }
    // The first group made under the name, or a null pointer if none was made. Callers dereference
    // the result at once, so a walk or prefetch must have created the group beforehand.
    CountedPointer<Group> group(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& g : m_groups)
            if (g.first == name)
                return g.second;
        return {};
    }
    // Setting it affects downloads that start later and those already waiting. Clearing it
    // releases every blocked download, since all of them wait on the same condition variable.
    void hold(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    // Counts the records still in the list, so a take() in between starts the count again. The
    // wait has no time limit: it hangs if the downloads never come.
    void waitForFetches(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_fetches.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Fetch> m_fetches;
    std::vector<std::pair<std::string, CountedPointer<Group>>> m_groups;
    bool m_hold = false;

public:
    // Declared after the mutex and the lists, so it is constructed last and destroyed first: the
    // maker it installs uses those members through the captured pointer.
    ScopedInstall<AGAssetGroupMaker> installed{
        &setAGAssetGroupMaker,
        AGAssetGroupMaker([this](const std::vector<AssetDescKeyEx>& members, const TWString&) {
            // A group is named after its first asset. The definition texts here give each activity
            // one asset of its own name, which is why fetches can be compared directly with
            // activity names.
            const std::string name = members.empty() ? std::string("?") : members.front().name.std();
            auto made = makeCounted<Group>(*this, name);
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list keeps the concrete type so that tests can reach the downloaded flag; the
            // caller gets the same object through its base class.
            m_groups.emplace_back(name, made);
            return CountedPointer<AGAssetGroup>(made);
        })};
};

// Writes two sections, the activity and its definition. An empty follower leaves the key out, so
// nothing comes after the activity. The text in extra lands before the definition's header and
// therefore belongs to the activity's own section.
std::string activitySection(const std::string& name, const std::string& follower, const std::string& extra = "")
{
    return "[L." + name + "]\ntype = Activity\nname = " + name + "\ndefinition = L." + name + ".D\n" +
           (follower.empty() ? "" : "follower = L." + follower + "\n") + extra + "[L." + name + ".D]\nname = " +
           name + "\naction = null\nnull = n\nassets = " + name + "\n";
}

// For nodes without assets, such as start, link and stop. They take up depth in a walk but do not
// appear in the predicted paths the tests expect.
std::string joinSection(const std::string& name, const std::string& type, const std::string& follower)
{
    return "[L." + name + "]\ntype = " + type + "\nname = " + name + "\n" +
           (follower.empty() ? "" : "follower = L." + follower + "\n");
}

// Ends inside the lesson's definition, which names L.Start as its only and default start point.
// Any text built on it has to add a [L.Start] section.
const char* const kLessonHead = "[Lesson]\ntype = Lesson\nname = Lesson\ndefinition = L.Def\n"
                                "aliases = level:Progress.level@K\n"
                                "[L.Def]\nname = Lesson\nstartPoints = L.Start\ndefault = L.Start\n";

// A1 -> A2 -> Pick: Hard (level >= 2, back to A1) or Easy -> A3 -> Done.
std::string lessonText()
{
    // The rules are listed in order and the second is always true. With level 3 the first rule
    // holds and Hard is the primary branch; with no level set the decision falls to Easy. The
    // other rule's follower is then the alternative that the look-ahead visits afterwards.
    return std::string(kLessonHead) + joinSection("Start", "start", "A1") + activitySection("A1", "J1") +
           joinSection("J1", "link", "A2") + activitySection("A2", "Pick") +
           "[L.Pick]\ntype = Decision\nname = Pick\naliases = level:Progress.level@K\nrules = L.IsHard, L.Else\n"
           "[L.IsHard]\ntype = criteria\ncriteria = {level} >= 2\nfollower = L.Hard\n"
           "[L.Else]\ntype = criteria\ncriteria = 1\nfollower = L.Easy\n" +
           activitySection("Hard", "Back") + joinSection("Back", "link", "A1") + activitySection("Easy", "J3") +
           joinSection("J3", "link", "A3") + activitySection("A3", "Done") + joinSection("Done", "stop", "");
}

// A schedule loaded from a file, the running activity and the user's data.
class LookAheadFixture : public testing::Test {
protected:
    // The ASSERT macros need a function returning void, and a failure leaves just this function:
    // the calling test carries on unless it checks for itself. m_graph keeps the node alive for
    // the borrowed interface pointer.
    void load(const std::string& text)
    {
        m_graph = AGIniParser::LoadNode(m_files.file("lesson.ini", text), "Lesson");
        ASSERT_TRUE(m_graph);
        auto* graph = dynamic_cast<IActivityGraph*>(m_graph.get());
        ASSERT_TRUE(graph);
        m_definition = graph->GetGraphDefinition();
        ASSERT_TRUE(m_definition);
    }
    // The evaluator goes first, while the definition, the groups and the callbacks' data still
    // exist. Releasing the definition comes after it because the evaluator may still hold nodes of
    // that graph.
    void TearDown() override
    {
        dropEvaluator();
        if (m_definition)
            releaseAGDefinition(m_definition);
    }
    // Searches by name and takes the first match. A miss is reported as a test failure and gives a
    // null pointer, which the dynamic_cast in the callers turns into a null interface for their
    // ASSERT to catch.
    CountedPointer<AGNode> node(const std::string& name)
    {
        for (const CountedPointer<AGNode>& n : m_definition->GetAllNodes())
            if (n->GetName().std() == name)
                return n;
        ADD_FAILURE() << "no node " << name;
        return {};
    }
    // Sets the activity stack the next walk starts from, root graph first. An empty name leaves
    // the graph alone on the stack. The lock is needed because the walk callback may copy the
    // stack on a worker thread; node() does not take it, so calling it here cannot deadlock.
    void runAt(const std::string& activity)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stack = {m_graph};
        if (!activity.empty())
            m_stack.push_back(node(activity));
    }
    void emptyStack()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stack.clear();
    }
    // Lets the evaluator go on this thread. A prediction work still holding it lets go first:
    // the evaluator's end demotes its groups, which record into this fixture, so it must come
    // neither after the fixture's end nor into the next case's records.
    void dropEvaluator()
    {
        if (m_evaluator) {
            m_evaluator->StopPredictionChecks();
            // A count of one means that m_evaluator is the sole reference left, so the assignment
            // below destroys the evaluator on this thread and not on a worker.
            EXPECT_TRUE(TWTest::waitUntil([&] { return m_evaluator->count() == 1; }))
                << "a work still holds the evaluator";
        }
        m_evaluator = nullptr;
    }
    // Created on first use and kept until dropEvaluator, so calling that first gives a case an
    // evaluator without any previous prediction. The three callbacks capture the fixture and may
    // run on worker threads, hence the locking inside them.
    SupervisorEvaluator& evaluator()
    {
        if (!m_evaluator)
            m_evaluator = makeCounted<SupervisorEvaluator>(
                7, [this](std::int32_t, SupervisorEvaluator::WalkStart& out) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // The walk is counted as it starts, not as it ends. A test woken by
                    // waitForWalks may therefore still find that walk in progress.
                    ++m_walks;
                    m_walked.notify_all();
                    // The walk gets the result of Clone() rather than the fixture's own data
                    // object, along with copies of the stack and the root pointer made under the
                    // same lock.
                    out.data = m_data->Clone();
                    out.stack = m_stack;
                    out.root = m_graph;
                    return true;
                },
                [this](std::int32_t, const TWString& path, std::vector<CountedPointer<AGNode>>& graphs,
                       CountedPointer<AGNode>& found) {
                    // "Lesson.NAME": a start point or activity of the lesson.
                    const std::string text = path.std();
                    // A prefix test: rfind with position 0 can match nowhere but at the start.
                    // "Lesson.A1" passes and the seven characters of "Lesson." are cut off,
                    // leaving "A1" for the lookup.
                    if (text.rfind("Lesson.", 0) != 0)
                        return false;
                    graphs = {m_graph};
                    // An unknown name such as "Nowhere" gives a null result here, and the callback
                    // then reports the path as unresolved.
                    found = m_definition->FindStartPoint(TWString(text.substr(7)), false);
                    return static_cast<bool>(found);
                },
                [this](const TWString& name, const IVariant& value) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Messages are kept as their description text, for example "DownloadProgress
                    // 0/1", so tests can compare name, value and order as plain strings.
                    m_posted.push_back(SupervisorEvaluator::describeMessage(name, value).std());
                    m_walked.notify_all();
                });
        return *m_evaluator;
    }
    static std::vector<std::string> names(const AGNodeList& list)
    {
        std::vector<std::string> out;
        for (const CountedPointer<AGNode>& n : list)
            out.push_back(n->GetName().std());
        return out;
    }

    GraphFolder m_files;
    LookAheadGroups m_groups;
    // Guards what the callbacks share with the test thread: the stack, the walk count and the
    // posted messages. It is also the mutex that m_walked waits with.
    std::mutex m_mutex;
    CountedPointer<AGData> m_data = makeCounted<AGData>(7);
    CountedPointer<AGNode> m_graph;
    CountedPointer<IActivityGraphDefinition> m_definition;
    std::vector<CountedPointer<AGNode>> m_stack;
    // The members declared after this one are destroyed before it, and the callbacks use them. The
    // evaluator must therefore be let go in TearDown and not be left to the fixture's destructor.
    CountedPointer<SupervisorEvaluator> m_evaluator;
    std::vector<std::string> m_posted;
    int m_walks = 0;
    std::condition_variable m_walked;

    // Waits (bounded, as a failure) until the walks counted reach n.
    bool waitForWalks(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_walked.wait_for(lock, std::chrono::seconds(30), [&] { return m_walks >= n; });
    }
    // Looks through everything posted so far, so a message that came before the call satisfies it
    // too. False means 30 seconds passed without it.
    bool waitForPost(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_walked.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(m_posted.begin(), m_posted.end(), text) != m_posted.end();
        });
    }
    // Nothing of the evaluator runs past this.
    void quiesce()
    {
        // Stopping comes first so that no new check can begin while the running one is aborted.
        // The stop is lasting: this evaluator starts nothing afterwards, and a test that needs
        // more checks has to drop it and get a new one.
        evaluator().StopPredictionChecks();
        evaluator().AbortCurrentPrediction();
    }
};

using LookAheadWalk = LookAheadFixture;
using PredictionCheck = LookAheadFixture;

// The fetches a fresh look-ahead should make: the nearest group at priority 0 and each later one a
// step lower. {"A2", "Easy", "A3"} gives A2@0, Easy@-1, A3@-2.
std::vector<Fetch> falling(const std::vector<std::string>& names)
{
    std::vector<Fetch> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i], -static_cast<std::int32_t>(i)});
    return out;
}

// All limits follow from the depth by integer arithmetic: a third for the soft depth, half for the
// visited nodes, the depth itself for the soft group limit and twice that for the hard one. Depth
// 75 gives 25, 37, 75 and 150; depth 1 shows both fractions rounding down to 0.
TEST_F(LookAheadWalk, LimitsDerivedFromTheDepth)
{
    struct Case {
        std::uint32_t depth;
        std::uint32_t softDepth, softVisited, softGroups, hardGroups;
    } const cases[] = {{75, 25, 37, 75, 150}, {100, 33, 50, 100, 200}, {1, 0, 0, 1, 2}, {0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const LookAheadLimits l = LookAheadLimits::of(c.depth);
        EXPECT_EQ(l.depth, c.depth);
        EXPECT_EQ(l.softDepth, c.softDepth);
        EXPECT_EQ(l.softVisited, c.softVisited);
        EXPECT_EQ(l.softGroups, c.softGroups);
        EXPECT_EQ(l.hardGroups, c.hardGroups);
    }
    // The other tests pass 75 to predictPath by hand, so their expected depths match the
    // evaluator's own default.
    EXPECT_EQ(SupervisorEvaluator::lookAheadDepth(), 75u);
}

// Checks the order of the walk and the priorities made from it. With level 3 the walk goes A2,
// Hard and back to A1, whose next activity A2 was already met; only then does it take the
// alternative Easy and go on to A3.
TEST_F(LookAheadWalk, PathOrderPrioritiesAndAlternatives)
{
    load(lessonText());
    struct Case {
        const char* name;
        const char* running;
        int level; // 0: unset
        std::vector<std::string> path;
    } const cases[] = {
        {"the easy branch first, then the other rule's", "A1", 0, {"A2", "Easy", "A3", "Hard", "A1"}},
        {"the hard branch first; the loop back ends at a node met before", "A1", 3,
         {"A2", "Hard", "A1", "Easy", "A3"}},
        {"from the last activity the walk leaves the graph", "A3", 0, {}},
        {"from the decision's follower", "Easy", 0, {"A3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh data for each case, so that a level set by one case cannot steer the decision in
        // the next.
        m_data = makeCounted<AGData>(7);
        if (c.level)
            m_data->setData("Progress", "level", IVariant(c.level));
        runAt(c.running);
        dropEvaluator();
        // The result says whether the prediction differs from the one before. A new evaluator has
        // predicted nothing, so it is true exactly when the path is not empty; from A3 the path is
        // empty and the result false.
        const bool changed = evaluator().predictPath(75);
        EXPECT_EQ(names(evaluator().previousPrediction()), c.path);
        EXPECT_EQ(changed, !c.path.empty());
        std::vector<Fetch> fetched = m_groups.take();
        // A new evaluator demotes nothing; a group is made once and shared by the cases.
        std::erase_if(fetched, [](const Fetch& f) { return f.priority == SupervisorEvaluator::kDemotedPriority; });
        EXPECT_EQ(fetched, falling(c.path));
    }
}

TEST_F(LookAheadWalk, StartTagsFromSavePointsChooseTheStartOfALaterGraph)
{
    // Outer: A1 (save point A) inside Inner; Inner's tag in the working data names
    // its second start point, so the walk enters there.
    const std::string text = std::string(kLessonHead) + joinSection("Start", "start", "Inner") +
                             "[L.Inner]\ntype = AG\nname = Inner\ndefinition = L.InnerDef\nfollower = L.Out\n"
                             "[L.InnerDef]\nname = Inner\nstartPoints = L.S1, L.S2\ndefault = L.S1\n" +
                             joinSection("S1", "start", "B1") + joinSection("S2", "start", "B2") +
                             activitySection("B1", "E1") + joinSection("E1", "stop", "") +
                             activitySection("B2", "E2") + joinSection("E2", "stop", "") +
                             joinSection("Out", "link", "A9") + activitySection("A9", "E9") +
                             joinSection("E9", "stop", "");
    load(text);
    struct Case {
        const char* name;
        const char* tag;
        std::vector<std::string> path;
    } const cases[] = {
        {"no tag: the default start point", nullptr, {"Inner", "B1", "A9"}},
        {"a tag naming the second start point", "S2", {"Inner", "B2", "A9"}},
        {"a tag that names nothing: the default", "Nowhere", {"Inner", "B1", "A9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_data = makeCounted<AGData>(7);
        // The tag is stored under the inner graph's name, and its value names a start point of
        // that graph. A null tag writes nothing, which makes the first case differ from the one
        // whose tag matches no start point.
        if (c.tag)
            m_data->setData(SupervisorNames::kStartTagSection, "Inner", IVariant(TWString(c.tag)));
        runAt("");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The stack ends at the lesson's start point, just before Inner, so the walk has to
            // enter the inner graph by itself and choose where to begin.
            m_stack = {m_graph, node("Start")};
        }
        dropEvaluator();
        evaluator().predictPath(75);
        std::vector<std::string> got = names(evaluator().previousPrediction());
        // The graph node lists itself only when it has assets of its own.
        std::erase(got, std::string("Lesson"));
        std::vector<std::string> want = c.path;
        // The cases list Inner to make the route readable, but it has no assets and so is not part
        // of the prediction. It is taken out before comparing.
        std::erase(want, std::string("Inner"));
        EXPECT_EQ(got, want);
        m_groups.take();
    }
}

// A chain A0 -> A1 -> ... with a link between neighbours; a decision after A<k>
// whose primary rule stops and whose other rule leads to Alt.
std::string chainText(int activities, int decisionAfter)
{
    // Passing -1 for decisionAfter matches no index and gives a plain chain.
    std::string text = std::string(kLessonHead) + joinSection("Start", "start", "A0");
    for (int i = 0; i < activities; ++i) {
        const std::string name = "A" + std::to_string(i);
        if (i == decisionAfter) {
            // Both rules are always true, so the first is primary and ends at a stop, while Alt
            // can be reached only as an alternative. Seeing Alt in the result thus shows that
            // alternatives were explored.
            text += activitySection(name, "Pick") +
                    "[L.Pick]\ntype = Decision\nname = Pick\nrules = L.First, L.Second\n"
                    "[L.First]\ntype = criteria\ncriteria = 1\nfollower = L.End\n"
                    "[L.Second]\ntype = criteria\ncriteria = 1\nfollower = L.Alt\n" +
                    joinSection("End", "stop", "") + activitySection("Alt", "AltEnd") +
                    joinSection("AltEnd", "stop", "");
            // The chain ends at the decision: activities with a higher index are never written,
            // whatever count was asked for.
            break;
        }
        const std::string link = "J" + std::to_string(i);
        // The last activity gets no follower, since the link it would name is not written either.
        text += activitySection(name, i + 1 < activities ? link : "");
        if (i + 1 < activities)
            text += joinSection(link, "link", "A" + std::to_string(i + 1));
    }
    return text;
}

// The running A0 is at depth 0, its link at 1 and A1 at 2, and so on. A0 itself is not predicted,
// so a chain that stops after A37 yields 37 groups, and a decision after A10 yields 10 plus Alt.
TEST_F(LookAheadWalk, HardAndSoftLimits)
{
    struct Case {
        const char* name;
        int activities;
        int decisionAfter;
        std::size_t groups;
        bool altSeen;
    } const cases[] = {
        // A<i> sits at depth 2i: A37 at 74 is the last below the limit of 75.
        {"a long chain stops at depth 75", 60, -1, 37, false},
        // The decision after A10 is at depth 21; its primary branch (the stop, the
        // stop's end, leaving the graph) ends at depth 24: below the soft limit.
        {"alternatives below the soft limit", 30, 10, 10, true},
        // After A12 the primary branch reaches depth 26, past a third of 75.
        {"no alternatives past the soft limit", 30, 12, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads a graph of its own. The one before must be released here because load()
        // overwrites the pointer; TearDown releases just the last.
        if (m_definition)
            releaseAGDefinition(m_definition);
        load(chainText(c.activities, c.decisionAfter));
        runAt("A0");
        dropEvaluator();
        evaluator().predictPath(75);
        const std::vector<std::string> got = names(evaluator().previousPrediction());
        const bool alt = std::find(got.begin(), got.end(), "Alt") != got.end();
        EXPECT_EQ(alt, c.altSeen);
        // Alt is left out of the count so that the expected number covers the chain alone.
        EXPECT_EQ(got.size() - (alt ? 1 : 0), c.groups);
        // Of the three cases, only the decision after A10 finishes its walk without meeting a
        // limit. Skipping alternatives past the soft limit counts as reaching one, too.
        EXPECT_EQ(evaluator().limitReached(), c.decisionAfter != 10);
        m_groups.take();
    }
}

// Follows one evaluator through three predictions, since a demotion depends on what the previous
// prediction held.
TEST_F(PredictionCheck, DemotesWhatLeftThePathAndPassesOverDownloadedGroups)
{
    load(lessonText());
    runAt("A1");
    ASSERT_TRUE(evaluator().predictPath(75));
    EXPECT_EQ(m_groups.take(), falling({"A2", "Easy", "A3", "Hard", "A1"}));

    // A2 arrived meanwhile; the user is now at Easy: only A3 stays on the path.
    m_groups.group("A2")->downloaded = true;
    runAt("Easy");
    ASSERT_TRUE(evaluator().predictPath(75));
    // The demotions come first, in the order of the old path, and then the new path from priority
    // 0. A2 is absent because it is downloaded; A3 stays on the path but rises from -2 to 0, so it
    // is fetched again and not demoted.
    const std::vector<Fetch> want = {{"Easy", -20000}, {"Hard", -20000}, {"A1", -20000}, {"A3", 0}};
    EXPECT_EQ(m_groups.take(), want);
    EXPECT_EQ(names(evaluator().previousPrediction()), std::vector<std::string>{"A3"});

    // With an empty activity stack nothing is collected and all of it is demoted.
    emptyStack();
    // Going from one predicted group to none is a change as well, hence true although nothing new
    // is fetched.
    EXPECT_TRUE(evaluator().predictPath(75));
    EXPECT_EQ(m_groups.take(), (std::vector<Fetch>{{"A3", -20000}}));
    EXPECT_TRUE(evaluator().previousPrediction().empty());
}

// The route is A1, A1b, the inner graph with B1, then A2. When the inner graph is deferred the
// walk ends there, so A2 behind it is missing from the path as well as B1, and the check comes
// back after 3 seconds instead of 30.
TEST_F(PredictionCheck, TheNextCheckComesByWhatTheCheckFound)
{
    const std::string deferred = std::string(kLessonHead) + joinSection("Start", "start", "A1") +
                                 activitySection("A1", "J1") + joinSection("J1", "link", "A1b") +
                                 activitySection("A1b", "J1b") + joinSection("J1b", "link", "Sub") +
                                 "[L.Sub]\ntype = AG\nname = Sub\ndefinition = L.SubDef\nfollower = L.J2\n"
                                 "[L.SubDef]\nname = Sub\nstartPoints = L.S\ndefault = L.S\n" +
                                 joinSection("S", "start", "B1") + activitySection("B1", "E") +
                                 joinSection("E", "stop", "") + joinSection("J2", "link", "A2") +
                                 activitySection("A2", "Done") + joinSection("Done", "stop", "");
    load(deferred);
    struct Case {
        const char* name;
        bool defer;
        std::vector<std::string> path;
        std::uint32_t interval;
    } const cases[] = {
        {"groups found: the next check in 30 seconds", false, {"A1b", "B1", "A2"}, 30},
        {"a deferred graph ends the walk: again in 3 seconds", true, {"A1b"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* sub = dynamic_cast<IActivityGraph*>(node("Sub").get());
        ASSERT_TRUE(sub);
        sub->GetDefinition()->SetDeferred(c.defer);
        runAt("A1");
        dropEvaluator();
        evaluator().CheckPredictionChange();
        EXPECT_EQ(names(evaluator().previousPrediction()), c.path);
        EXPECT_EQ(evaluator().timerInterval(), c.interval);
        EXPECT_FALSE(evaluator().recheckPending());
        // The flag sits on the definition, which both cases share, so it is put back before the
        // next one.
        sub->GetDefinition()->SetDeferred(false);
        evaluator().StopPredictionChecks();
        m_groups.take();
    }
}

// From A3 nothing is left to predict. The first check runs on this thread and queues one retry;
// the exact count of two walks shows that the retry does not queue another.
TEST_F(PredictionCheck, NothingPredictedIsRetriedOnceAtOnceThenByTheTimer)
{
    load(lessonText());
    runAt("A3");
    SupervisorEvaluator& e = evaluator();
    e.CheckPredictionChange();
    // The retry runs on the worker; after it the 30-s timer takes over.
    ASSERT_TRUE(waitForWalks(2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // waitForWalks returns when the second walk starts, while the timer is set after it. The
    // interval is therefore polled for up to 30 seconds, and the check below reports a timeout.
    while (e.timerInterval() != 30 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(e.timerInterval(), 30u);
    quiesce();
    EXPECT_EQ(m_walks, 2);
    EXPECT_TRUE(m_groups.take().empty());
}

TEST_F(PredictionCheck, AGraphThatFailsLosesOnlyThatCheck)
{
    const std::string text = std::string(kLessonHead) + joinSection("Start", "start", "A1") +
                             activitySection("A1", "J1") + joinSection("J1", "link", "Sub") +
                             "[L.Sub]\ntype = AG\nname = Sub\ndefinition = L.SubDef\nfollower = L.Done\n"
                             "[L.SubDef]\nname = Sub\nstartPoints = L.S\ndefault = L.S\n" +
                             joinSection("S", "start", "B1") + activitySection("B1", "E") +
                             joinSection("E", "stop", "") + joinSection("Done", "stop", "");
    load(text);
    auto* sub = dynamic_cast<IActivityGraph*>(node("Sub").get());
    ASSERT_TRUE(sub);
    // This reference keeps the definition alive while the graph node has none. It is put back at
    // the end of the test, before TearDown releases the lesson.
    const CountedPointer<AGDefinition> kept = sub->GetDefinition();
    sub->SetDefinition(nullptr);
    runAt("A1");
    TWTest::LogCapture log("Supervisor");
    SupervisorEvaluator& e = evaluator();
    e.CheckPredictionChange();
    EXPECT_EQ(ActivityTest::levelOf(*log, "Caught IActivityGraph 'Sub' has no definition!, for link node J1"), LogLevel::Warning);
    // The check itself catches it (level 5) and goes on with its clean-up.
    const std::vector<std::string> lines = log->lines();
    // The same text is logged three times in different forms: for the link node, for the root node
    // and bare. Excluding lines with ", for" picks out the bare one, which the check logs itself.
    const auto own = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Caught IActivityGraph 'Sub' has no definition!", 0) == 0 && l.find(", for") == std::string::npos;
    });
    // Must stop the test on a miss, because the next line turns the iterator into an index into
    // the log levels.
    ASSERT_NE(own, lines.end());
    EXPECT_EQ(log->levels()[static_cast<std::size_t>(own - lines.begin())], LogLevel::Note);
    EXPECT_EQ(ActivityTest::levelOf(*log, "Caught IActivityGraph 'Sub' has no definition!, for root node."), LogLevel::Warning);
    EXPECT_EQ(ActivityTest::levelOf(*log, "Prediction Complete."), LogLevel::Debug);
    // Nothing was predicted: one retry is queued at once, then the timer takes over.
    ASSERT_TRUE(waitForWalks(2));
    quiesce();
    EXPECT_FALSE(e.inCheck());
    sub->SetDefinition(kept);
}

// Holding the first download keeps a check running for as long as the test needs. The second
// request returns at once and is only noted as pending, which the test can observe while the first
// is still blocked.
TEST_F(PredictionCheck, ARequestWhileACheckRunsIsKeptForLater)
{
    load(lessonText());
    runAt("A1");
    m_groups.hold(true);
    SupervisorEvaluator& e = evaluator();
    std::thread first([&] { e.CheckPredictionChange(); });
    m_groups.waitForFetches(1);
    EXPECT_TRUE(e.inCheck());
    e.CheckPredictionChange();
    EXPECT_TRUE(e.recheckPending());
    // Stopped before the first check ends: nothing is queued after it.
    std::thread stop([&] { e.StopPredictionChecks(); });
    m_groups.hold(false);
    first.join();
    stop.join();
    EXPECT_FALSE(e.inCheck());
    EXPECT_EQ(e.timerInterval(), 0u);
    m_groups.take();
    // The evaluator has been stopped, so neither a direct check nor a request may fetch anything
    // or start the timer again.
    e.CheckPredictionChange();
    e.RequestPredictionCheck();
    EXPECT_TRUE(m_groups.take().empty());
    EXPECT_EQ(e.timerInterval(), 0u);
}

using Prefetch = LookAheadFixture;
using PrefetchRanges = LookAheadFixture;

// A prefetch goes only as far as the next activity and uses priority 1, above the look-ahead's
// highest of 0. Progress counts missing groups: one missing group gives 0/1 then 1/1, while with
// none missing 1/1 is posted straight away, followed by ActivityReady.
TEST_F(Prefetch, FetchesUpToTheNextActivityAndSaysWhenItIsReady)
{
    load(lessonText());
    struct Case {
        const char* name;
        bool fromDefault;
        const char* downloaded;
        std::vector<std::string> posted;
        std::vector<Fetch> fetched;
    } const cases[] = {
        {"what follows the running activity", false, nullptr,
         {"DownloadProgress 0/1", "DownloadProgress 1/1", "ActivityReady"}, {{"A2", 1}}},
        {"the default activity through the root graph", true, nullptr,
         {"DownloadProgress 0/1", "DownloadProgress 1/1", "ActivityReady"}, {{"A1", 1}}},
        {"nothing missing: ready all the same", false, "A2", {"DownloadProgress 1/1", "ActivityReady"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runAt("A1");
        dropEvaluator();
        m_posted.clear();
        if (c.downloaded) {
            // Groups come into being when a walk asks for them, so without this call group("A2")
            // could be null. The fetches it causes are dropped by the take() below.
            evaluator().predictPath(75); // makes the groups
            m_groups.group(c.downloaded)->downloaded = true;
            m_groups.take();
        }
        if (c.fromDefault)
            evaluator().PreFetchDefaultActivity(false);
        else
            evaluator().PreFetchNextActivity(false);
        // Passing false runs the prefetch on this thread, so its fetches and messages are complete
        // by now and can be compared without waiting.
        std::vector<Fetch> fetched = m_groups.take();
        std::erase_if(fetched, [](const Fetch& f) { return f.priority == SupervisorEvaluator::kDemotedPriority; });
        EXPECT_EQ(m_posted, c.posted);
        EXPECT_EQ(fetched, c.fetched);
        EXPECT_FALSE(evaluator().inCheck());
        // The group outlives the case because the graph keeps using it, so the flag has to be
        // cleared again.
        if (c.downloaded)
            m_groups.group(c.downloaded)->downloaded = false;
    }
}

// A range that cannot be resolved still posts its completion message, so whoever waits for it is
// not left hanging. Stopping before A2 fetches A1 alone but still reports ActivityReady; including
// A2 adds the progress messages and the second fetch.
TEST_F(PrefetchRanges, EdgeCases)
{
    load(lessonText());
    struct Case {
        const char* name;
        const char* start;
        const char* stop;
        bool before;
        std::vector<std::string> posted;
        std::vector<std::string> fetched;
    } const cases[] = {
        {"an unresolved start completes at once", "Lesson.Nowhere", "Lesson.A3", false,
         {"DownloadRangeComplete Start=Lesson.Nowhere Stop=Lesson.A3 Before=false"}, {}},
        {"a single activity", "Lesson.A1", "", false, {"DownloadRangeComplete Start=Lesson.A1 Stop= Before=false"},
         {"A1"}},
        {"to the next activity, included", "Lesson.A1", "Lesson.A2", false,
         {"DownloadProgress 0/1", "DownloadProgress 1/1", "ActivityReady",
          "DownloadRangeComplete Start=Lesson.A1 Stop=Lesson.A2 Before=false"},
         {"A1", "A2"}},
        {"stopping before it", "Lesson.A1", "Lesson.A2", true,
         {"ActivityReady", "DownloadRangeComplete Start=Lesson.A1 Stop=Lesson.A2 Before=true"}, {"A1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropEvaluator();
        m_posted.clear();
        // Through the handle the Supervisor holds, as the scripts' range calls reach it.
        evaluator();
        // The handle lives for this iteration only, so it is gone before the next dropEvaluator
        // waits for the evaluator's last reference.
        SupervisorEvaluatorHandle held(m_evaluator);
        ISupervisorEvaluator& asHeld = held;
        asHeld.AddRangeToDownload(c.start, c.stop, c.before);
        asHeld.PreFetchActivityRanges(false);
        std::vector<std::string> fetched;
        for (const Fetch& f : m_groups.take()) {
            // Range downloads use the same priority as the other prefetches, whatever their
            // position in the range.
            EXPECT_EQ(f.priority, 1) << f.group;
            fetched.push_back(f.group);
        }
        EXPECT_EQ(m_posted, c.posted);
        EXPECT_EQ(fetched, c.fetched);
        // The ranges were taken: a second call fetches nothing.
        m_posted.clear();
        asHeld.PreFetchActivityRanges(false);
        EXPECT_TRUE(m_posted.empty());
        // Cleared ranges fetch nothing either.
        asHeld.AddRangeToDownload(c.start, c.stop, c.before);
        asHeld.ClearDownloadRanges();
        asHeld.PreFetchActivityRanges(false);
        EXPECT_TRUE(m_posted.empty());
    }
}

// The timer's clock in whole seconds, stepped by the test.
class SteppedTimerClock {
public:
    // Moving the time alone would go unnoticed by a sleeping timer thread, so it is woken to read
    // the clock again.
    void advance(std::int64_t seconds)
    {
        now += seconds;
        TWTimer::wakeWorker();
    }
    std::atomic<std::int64_t> now{1'000'000};
    // Declared after the counter it reads, so it is destroyed first. As a local of the test it
    // also ends before TearDown, which is why the timer tests quiesce the evaluator before they
    // return.
    ScopedInstall<TWTimer::Clock> installed{&TWTimer::setClock, [this] { return now.load(); }};
};

using PredictionTimer = LookAheadFixture;
using EvaluatorStop = LookAheadFixture;

// The timer is asked for at 0 and again at 20 seconds, both times with 30. It must fire at 30; had
// the second request restarted it, it would be due at 50 and no walk would come at the time
// reached here.
TEST_F(PredictionTimer, TheIntervalInForceKeepsItsPhase)
{
    SteppedTimerClock clock;
    load(lessonText());
    runAt("A1");
    SupervisorEvaluator& e = evaluator();
    e.RequestDelayedPredictionCheck();
    EXPECT_EQ(e.timerInterval(), 30u);
    clock.advance(20);
    // Asked again with 30 in force: the timer keeps its phase and fires 10 s later.
    e.RequestDelayedPredictionCheck();
    clock.advance(10);
    EXPECT_TRUE(waitForWalks(1));
    quiesce();
    EXPECT_EQ(e.timerInterval(), 0u);
}

// Only 13 seconds pass in total, too few for the 30-second interval first asked for. A walk
// therefore shows that the shorter interval replaced it.
TEST_F(PredictionTimer, AnActivityStartMovesTheTimerToThreeSeconds)
{
    SteppedTimerClock clock;
    load(lessonText());
    runAt("A1");
    SupervisorEvaluator& e = evaluator();
    e.RequestDelayedPredictionCheck();
    clock.advance(10);
    e.RequestPredictionCheck();
    EXPECT_EQ(e.timerInterval(), 3u);
    clock.advance(3);
    EXPECT_TRUE(waitForWalks(1));
    quiesce();
}

namespace {

// The policy "prediction" of one test: holds the timer's call in its first question
// (asked with the evaluator's lock held) until let go, and keeps the works it is given.
class HeldPredictionPolicy : public ThreadPolicy {
public:
    // Publishing under the name "prediction" puts this object in the place of the real worker, so
    // the evaluator's works arrive here. The test takes it out again with ClearPolicy.
    HeldPredictionPolicy() : ThreadPolicy("prediction", "test") { publish(); }
    // The work is stored and never run, which leaves the test in control of when its reference to
    // the evaluator goes.
    void queueWork(const CountedPointer<Work>& work) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        works.push_back(work);
        m_changed.notify_all();
    }
    int queuedCount() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the first question blocks; later ones answer at once. The wait is bounded so that
        // the timer thread comes free even if a failed test never calls go().
        if (!m_asked) {
            m_asked = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_go; });
        }
        return 0;
    }
    bool waitAsked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_asked; });
    }
    void go()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_go = true;
        m_changed.notify_all();
    }
    // The works given so far, once there is one (within a bound).
    std::vector<CountedPointer<Work>> takeWorks()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !works.empty(); });
        // Empty if no work arrived in time; otherwise the caller becomes the owner and the policy
        // keeps no reference.
        return std::exchange(works, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_go = false;
    std::vector<CountedPointer<Work>> works;
};

// Its walk callback always declines, so no graph or data is needed. The counter belongs to the
// test and must outlive the evaluator, since the destructor writes to it.
class DestructionCounted : public SupervisorEvaluator {
public:
    explicit DestructionCounted(std::atomic<int>& destroyed)
        : SupervisorEvaluator(
              7, [](std::int32_t, WalkStart&) { return false; }, nullptr,
              [](const TWString&, const IVariant&) {}),
          m_destroyed(destroyed)
    {
    }
    ~DestructionCounted() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

} // namespace

// The last reference goes while the prediction timer's call runs: the call holds the
// evaluator until the work it queued has run, and never takes one of a dying evaluator.
TEST(PredictionTimerCall, TheLastReferenceDroppedDuringTheCallEndsTheEvaluatorAfterItsWork)
{
    SteppedTimerClock clock;
    const CountedPointer<HeldPredictionPolicy> policy = makeCounted<HeldPredictionPolicy>();
    std::atomic<int> destroyed{0};
    // The plain pointer stays usable after the counted one is dropped, and the test needs it to
    // watch the count fall.
    auto* evaluator = new DestructionCounted(destroyed);
    CountedPointer<SupervisorEvaluator> held;
    held.reset(evaluator);
    evaluator->RequestPredictionCheck();
    clock.advance(3);
    ASSERT_TRUE(policy->waitAsked());
    // Taken while the timer's call is stopped inside the policy, so it includes the reference that
    // call holds as well as the test's own.
    const int withTheTest = evaluator->count();
    // Dropped on another thread because the stopped call holds the evaluator's lock: should
    // letting go need that lock, this thread must still be able to call go().
    std::thread dropper([&] { held = nullptr; });
    // Read while the evaluator cannot be gone: the call holds its lock.
    EXPECT_TRUE(TWTest::waitUntil([&] { return evaluator->count() == withTheTest - 1; }));
    policy->go();
    dropper.join();
    std::vector<CountedPointer<Work>> works = policy->takeWorks();
    EXPECT_EQ(works.size(), 1u);
    // The stored work still refers to the evaluator, so it must not have been destroyed although
    // the test's reference is gone.
    EXPECT_EQ(destroyed.load(), 0);
    if (destroyed.load() != 0) {
        // The work names an evaluator already gone: never release it.
        new std::vector<CountedPointer<Work>>(std::move(works));
        ThreadManager::ClearPolicy("prediction");
        return;
    }
    // Releases the work without running it, and with it the evaluator reference it carried.
    works.clear();
    // The last holder is the work, or the timer's call if it has not ended yet.
    EXPECT_TRUE(TWTest::waitUntil([&] { return destroyed.load() == 1; }));
    ThreadManager::ClearPolicy("prediction");
}

TEST_F(Prefetch, OnTheWorkerReportsReadyAndGivesTheEvaluatorBack)
{
    load(lessonText());
    runAt("A1");
    SupervisorEvaluator& e = evaluator();
    e.PreFetchNextActivity(true);
    ASSERT_TRUE(waitForPost("ActivityReady"));
    // ActivityReady is posted from the worker, which may still be finishing. Quiescing first makes
    // the fetches and the inCheck() result below final.
    quiesce();
    EXPECT_EQ(m_groups.take(), (std::vector<Fetch>{{"A2", 1}}));
    EXPECT_FALSE(e.inCheck());
}

TEST_F(EvaluatorStop, AfterStopNothingStarts)
{
    load(lessonText());
    runAt("A1");
    SupervisorEvaluator& e = evaluator();
    // Makes sure the policy is registered, so that finding it unregistered after the stop proves
    // the stop removed it.
    ThreadManager::getPolicy("prediction");
    e.StopPredictionChecks();
    EXPECT_FALSE(ThreadManager::isRegistered("prediction"));
    e.RequestPredictionCheck();
    e.RequestDelayedPredictionCheck();
    e.CheckPredictionChangeAsync();
    e.CheckPredictionChange();
    EXPECT_FALSE(e.predictPath(75));
    e.PreFetchNextActivity(false);
    e.PreFetchDefaultActivity(true);
    e.AddRangeToDownload("Lesson.A1", "", false);
    e.PreFetchActivityRanges(false);
    EXPECT_EQ(e.timerInterval(), 0u);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_TRUE(m_groups.take().empty());
    // The walk callback was never called, so the requests above were refused before any walk
    // began, not cut short during one.
    EXPECT_EQ(m_walks, 0);
}

// The stop and a new request race while a prefetch is blocked in its download. Whichever comes
// first, the outcome must be the same: no check running and no timer set.
TEST_F(EvaluatorStop, StopWhileAPrefetchRunsOnTheWorker)
{
    load(lessonText());
    runAt("A1");
    m_groups.hold(true);
    SupervisorEvaluator& e = evaluator();
    e.PreFetchNextActivity(true);
    m_groups.waitForFetches(1);
    std::thread stop([&] { e.StopPredictionChecks(); });
    std::thread timer([&] { e.RequestPredictionCheck(); });
    m_groups.hold(false);
    stop.join();
    timer.join();
    e.AbortCurrentPrediction();
    EXPECT_FALSE(e.inCheck());
    EXPECT_EQ(e.timerInterval(), 0u);
}

} // namespace
