// Activity graphs from definition files: the value conversions, every section kind and
// its problems, the object cache (shared followers, loops), the two loaders, and the
// includes with their merging, their failures and the files left untouched.
#include "GraphFileSupport.h"
#include "activity/AGConfigFile.h"
#include "activity/AGGraphDump.h"
#include "activity/IActivityGraphDefinition.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace GraphFileTest;

namespace {

// Gives a null node a readable text, so a comparison with an expected dump fails with "(nothing)"
// in the message instead of dumping through an empty pointer.
std::string dumpOf(const CountedPointer<AGNode>& node)
{
    return node ? dumpAGGraph(node).std() : std::string("(nothing)");
}

} // namespace

TEST(AGIniParser, Conversions)
{
    // The number's prefix picks the base and reading stops at the first character that does not
    // fit. "017" is octal, 1*8+7 = 15; "08" stops after the 0, since 8 is no octal digit; "12abc"
    // keeps 12. Text without leading digits gives 0 and not an error. 4294967295 does not fit a
    // signed 32-bit value and comes out as -1.
    const struct {
        const char* text;
        std::int32_t value;
    } integers[] = {{"42", 42}, {"0x1F", 31}, {"0X10", 16}, {"017", 15}, {"-1", -1}, {"12abc", 12},
                    {"abc", 0}, {"", 0},      {"4294967295", -1}, {"08", 0}};
    for (const auto& c : integers) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AGIniParser::toInteger(c.text), c.value);
    }
    // Anything not recognised as true is false, the empty text included. The text is not trimmed
    // first: " Y" starts with a space and so counts as false.
    const struct {
        const char* text;
        bool value;
    } booleans[] = {{"Y", true}, {"yes", true}, {"T", true}, {"true", true}, {"1", true}, {"N", false},
                    {"0", false}, {"", false}, {"false", false}, {" Y", false}};
    for (const auto& c : booleans) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AGIniParser::toBoolean(c.text), c.value);
    }
    // The separators are a set of characters, not one string: with ", " both the comma and the
    // space split, and empty pieces between or after them are dropped. With "," alone the spaces
    // belong to the items, so "x y, z" gives "x y" and " z".
    const struct {
        const char* text;
        const char* separators;
        std::vector<TWString> items;
    } lists[] = {{"a,,b", ", ", {"a", "b"}},
                 {" a  b,", ", ", {"a", "b"}},
                 {"", ", ", {}},
                 {"x y, z", ",", {"x y", " z"}}};
    for (const auto& c : lists) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AGIniParser::splitList(c.text, c.separators), c.items);
    }
    // %k stands for the section name and %b for that name without its last dotted part. A dot
    // counts only after the last slash or backslash: "dir.x/file" stays whole, while "a/b.c" gives
    // "a/b". A name without a dot is its own base. Only the first of several equal placeholders is
    // replaced, so "%k-%k" in section S becomes "S-%k".
    const struct {
        const char* section;
        const char* text;
        const char* result;
    } placeholders[] = {{"Math.Unit1.Lesson2", "%b.Quiz", "Math.Unit1.Quiz"},
                        {"Unit.Lesson1", "follower = %b.Next", "follower = Unit.Next"},
                        {"Intro", "%b.Next", "Intro.Next"},
                        {"S", "%k-%k", "S-%k"},
                        {"A.B", "%k/%b/%b", "A.B/A/%b"},
                        {"dir.x/file", "%b", "dir.x/file"},
                        {"a/b.c", "%b", "a/b"},
                        {"a\\b.c.d", "%b", "a\\b.c"}};
    for (const auto& c : placeholders) {
        // Several rows share the text "%b", so the trace needs the section as well to tell them
        // apart.
        SCOPED_TRACE(std::string(c.section) + " " + c.text);
        EXPECT_EQ(AGIniParser::placeholders(c.text, c.section), c.result);
    }
}

// Runs one small file per row through LoadNode for the recorded problems, then through a parser of
// its own for the graph that was built in spite of them.
TEST(AGIniParser, NodesAndTheirProblems)
{
    GraphFolder files;
    // The value of action names the key that holds the assignment: action = null makes the parser
    // look at the key null, here x. Rows that need an activity definition without problems append
    // this section and refer to it as Def.
    const std::string activity = "[Def]\nname = D\naction = null\nnull = x\n";
    // A row describes a whole file, the section to load from it, and the outcome. Several rows pin
    // a substitute rather than a refusal: an untyped or missing follower section becomes a stop
    // node, and a graph definition without start points gets a "Default Start". Such substitutes
    // still leave a problem behind.
    const struct {
        const char* name;
        std::string ini;
        // The root of what gets built. Sections it does not lead to are left alone: in the row
        // that loads G, the logName of A stands without info, yet no problem about A is expected.
        const char* section;
        // The complete list in the order of recording, with %F standing for the path of the file.
        // For aliases, "c:Sk@K" lacks the dot, "d:S.k" lacks the @ part and "e:S.k@Q" has a letter
        // that is refused; "b:S.k.deep@" has an empty letter, which becomes K without a problem.
        std::vector<std::string> problems;
        // Fragments may span lines, so that the indentation also pins which node hangs under
        // which. Placeholders are already resolved in names: "p%k" listed in section J is the
        // parameter pJ, and its value is read from the key pJ.
        std::vector<std::string> dumpLines; // each must be in the dump of what loaded
    } cases[] = {
        {"a graph followed by an activity gets an unnamed link",
         "[G]\ntype = AG\nname = G\ndefinition = GD\nfollower = A\n[GD]\nname = GD\nstartPoints = S\n"
         "[S]\ntype = start\nname = S\n[A]\ntype = Activity\nname = A\ndefinition = Def\n" +
             activity,
         "G",
         {},
         {"  follower link \"\" oid=0\n    follower Activity \"A\""}},
        {"a join followed by an activity takes it directly",
         "[J]\ntype = start\nname = J\nfollower = A\n[A]\ntype = Activity\nname = A\ndefinition = Def\n" + activity,
         "J",
         {},
         {"root start \"J\" oid=0\n  follower Activity \"A\""}},
        {"two nodes name one follower: one node; a loop stays a loop",
         "[J]\ntype = start\nname = J\nfollower = A\n[A]\ntype = Activity\nname = A\ndefinition = Def\n"
         "follower = K\n[K]\ntype = link\nname = K\nfollower = A\n" +
             activity,
         "J",
         {},
         {"follower link \"K\"", "follower -> Activity \"A\""}},
        {"a section without type is a stop node and an error",
         "[J]\ntype = start\nname = J\nfollower = X\n[X]\nname = X\n",
         "J",
         {"ERROR: Section: 'X' did not have a type set. Creating default stop node."},
         {}},
        {"a missing section is a stop node and an error",
         "[J]\ntype = start\nname = J\nfollower = Gone\n",
         "J",
         {"ERROR: Invalid file format in file %F. Could not find section 'Gone'"},
         {}},
        {"an empty startPoints makes the Default Start, a warning",
         "[G]\ntype = AG\nname = G\ndefinition = GD\n[GD]\nname = GD\n",
         "G",
         {"Warning: Creating default start node! Check 'GD' for error."},
         {}},
        {"no definition, empty info, logName without info",
         "[G]\ntype = Topic\nname = G\ninfo =\n[A]\ntype = Activity\nname = A\nlogName = L\ndefinition = Def\n"
         "[J]\ntype = start\nfollower = G\n[G2]\ntype = start\n" +
             activity,
         "G",
         {"ERROR: G has definition not found.", "ERROR: G has empty info assigned."},
         {}},
        {"a follower whose include fails is a warning and a stop node",
         "[A]\ntype = Activity\nname = A\ndefinition = Def\nfollower = F\ninfo =\n[F]\ninclude = gone.ini\n" + activity,
         "A",
         {"ERROR: Unable to open include file gone.ini referenced in section F of file %F", "Warning: F not found.",
          "ERROR: A has no info assigned."},
         {"  follower stop \"\" oid=0"}},
        {"logName without info is recorded",
         "[A]\ntype = Activity\nname = A\nlogName = L\ndefinition = Def\n" + activity,
         "A",
         {"ERROR: We have logName = L, but no info!"},
         {}},
        {"activity info: empty value, bad category",
         "[A]\ntype = Activity\nname = A\ndefinition = Def\ninfo = I\n[I]\nname =\ncategory = Lunch\n" + activity,
         "A",
         {"ERROR: Name is empty for I", "ERROR: Invalid category Lunch for I"},
         {"info \"\" category=\"Lunch\" difficulty=0 score=\"\""}},
        {"aliases: a bad one is skipped; the letter defaults to K",
         "[J]\ntype = stop\nname = J\naliases = a:S.k@T b:S.k.deep@ c:Sk@K d:S.k e:S.k@Q\n",
         "J",
         {"ERROR: Alias invalid: c:Sk@K", "ERROR: Alias invalid: d:S.k", "ERROR: Alias invalid: e:S.k@Q"},
         {"alias a = S.k@T", "alias b = S.k.deep@K"}},
        {"parameters: reference, bag, empty bag, empty value",
         "[J]\ntype = stop\nname = J\nparameters = p%k q r s\npJ = *other\nq = Bag ( pic )\nr = (pic)\n",
         "J",
         {"ERROR: Bag name is empty: (pic) for r", "ERROR: The parameter s is empty for J"},
         {"parameter pJ = *other", "parameter q = Bag(pic)", "parameter r = (pic)"}},
        {"values: an empty one is a warning and still set",
         "[J]\ntype = stop\nname = J\nvalues = v w\nv = {a} + 1\n",
         "J",
         {"Warning: Possible error: w = , in section J"},
         {"value v = \"{a} + 1\"", "value w = \"\""}},
        {"a rule of type Criteria reads the key Criteria",
         "[D]\ntype = Decision\nname = D\nrules = R\n[R]\ntype = Criteria\nCriteria = {x} > 1\ncriteria = 0\n"
         "id = 9\n",
         "D",
         {},
         {"rule 9 \"{x} > 1\"\n    follower stop \"\""}},
        {"a rule that does not parse never wins",
         "[D]\ntype = Decision\nname = D\nrules = R\n[R]\ntype = criteria\ncriteria = (((\n",
         "D",
         {"ERROR: Error parsing '((('. Caught: IException: code(0x2402), message: 'Unbalanced parentheses!'",
          "ERROR: Error parsing '((('"},
         {}},
        {"a missing rule section adds no rule",
         "[D]\ntype = Decision\nname = D\nrules = R,,Q\n[Q]\ntype = criteria\ncriteria = 1\nfollower = E\n"
         "[E]\ntype = stop\nname = E\n",
         "D",
         {"ERROR: Invalid file format in file %F. Could not find section R"},
         {}},
        {"activity definitions: scene without its key, the assets",
         "[A]\ntype = Activity\nname = A\ndefinition = D\n[D]\nname = %k\naction = scene\n"
         "assets = x , y,, x\n",
         "A",
         {"ERROR: Action assignment cannot be empty for an activity definition: D"},
         {"asset \"x\" type=1\n", "asset \"y\" type=1\n", "asset \"\" type=1\n", "action scene \"\" autoDone=0"}},
        {"activity definitions: autoDone by kind and by key",
         "[J]\ntype = start\nname = J\nfollower = A\n[A]\ntype = Activity\nname = A\ndefinition = D1\nfollower = L\n"
         "[L]\ntype = link\nname = L\nfollower = B\n[B]\ntype = Activity\nname = B\ndefinition = D2\n"
         "[D1]\nname = one\naction = script\nscript = C.m\nassets = Bag\n"
         "[D2]\nname = two\naction = tool\ntool = t\nautoDone =\n",
         "J",
         {},
         {"asset \"Bag\" type=2", "action script \"C.m\" autoDone=1", "action tool \"t\" autoDone=0"}},
        {"an empty action is null, with an error",
         "[A]\ntype = Activity\nname = A\ndefinition = D\n[D]\nname = D\nnull = n\n",
         "A",
         {"ERROR: Action cannot be empty for an activity definition: D",
          "ERROR: Action assignment cannot be empty for an activity definition: D"},
         {"action null \"\" autoDone=1"}},
        {"save points and visibility",
         "[A]\ntype = Activity\nname = A\ndefinition = Def\nsavePoint = H\nvisible = no\n" + activity,
         "A",
         {},
         {"Activity \"A\" oid=0 savePoint=5 visible=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = files.file("case.ini", c.ini);
        AGIniParser::Problems problems;
        const CountedPointer<AGNode> node = AGIniParser::LoadNode(path, c.section, &problems);
        std::vector<std::string> expected;
        // Taken by value on purpose, because the replacement below changes the text and the table
        // is const.
        for (std::string text : c.problems) {
            // At most one %F per message is filled in; a message that names the path twice would
            // need a loop here.
            const std::size_t at = text.find("%F");
            if (at != std::string::npos)
                text.replace(at, 2, path);
            expected.push_back(text);
        }
        // Compares whole lists, so an additional problem, a missing one or a changed order fails
        // the row.
        EXPECT_EQ(messagesOf(problems), expected);
        // LoadNode hands out a node only when nothing at all was recorded. A warning is enough to
        // withhold it, as in the row for the empty startPoints, whose single problem is a warning.
        EXPECT_EQ(static_cast<bool>(node), expected.empty());
        // Leaving early skips the release at the end of the loop. That works because the rows
        // without dump lines all expect problems, and so a null node. A new row that loads without
        // problems should therefore list at least one dump line.
        if (c.dumpLines.empty())
            continue;
        // Whatever loaded with problems, the parser itself shows it.
        AGIniParser parser(path);
        // buildNode returns the graph even when problems were recorded, which LoadNode does not.
        // The new parser starts from the file again, so nothing carries over from the load above.
        const CountedPointer<AGNode> built = parser.buildNode(c.section);
        const std::string dump = dumpOf(built);
        for (const std::string& line : c.dumpLines)
            EXPECT_NE(dump.find(line), std::string::npos) << line << "\nin\n" << dump;
        // Graphs can be circular: in the loop row A leads to K and K back to A. Both graphs are
        // therefore released explicitly and not just left to the pointers going out of scope. The
        // dump has to be taken before this.
        releaseAGGraph(built);
        // Null for the rows with problems, so releaseAGGraph has to accept an empty pointer.
        releaseAGGraph(node);
    }
}

// Unlike a missing type, which becomes a stop node, an unknown node type, action kind or rule type
// ends the load. Both loaders must then return false or null and hand out no partial graph.
TEST(AGIniParser, FailuresLeaveNothing)
{
    GraphFolder files;
    const struct {
        const char* name;
        std::string ini;
        const char* section;
        const char* problem; // the last problem recorded
    } cases[] = {
        {"an unregistered node type", "[J]\ntype = start\nfollower = X\n[X]\ntype = Wander\n", "J",
         "Wander is not a registered factory!"},
        {"an unregistered action kind", "[A]\ntype = Activity\ndefinition = D\n[D]\nname = D\naction = dance\n",
         "A", "dance is not a registered factory!"},
        {"a rule that is no criteria", "[D]\ntype = Decision\nrules = R\n[R]\ntype = script\nscript = x\n", "D",
         "R: invalid type 'script'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The added section GD names the broken section as its start point, so the same fault is
        // reached once by LoadNode and once by LoadDefinition.
        const std::string path = files.file("fail.ini", c.ini + "[GD]\nname = GD\nstartPoints = " + c.section + "\n");
        AGIniParser::Problems problems;
        EXPECT_FALSE(AGIniParser::LoadNode(path, c.section, &problems));
        // Has to stop the test, because back() on an empty list is undefined.
        ASSERT_FALSE(problems.empty());
        // Looks at the last problem alone and for a part of it, so earlier records and the text
        // around the message may vary.
        EXPECT_NE(messagesOf(problems).back().find(c.problem), std::string::npos) << messagesOf(problems).back();
        CountedPointer<IActivityGraphDefinition> definition;
        EXPECT_FALSE(AGIniParser::LoadDefinition(path, "GD", definition));
        // The output pointer must still be empty after the failure, not only the result false.
        EXPECT_FALSE(definition);
    }
    // A file that does not exist is an ordinary failure for both loaders. These calls also show
    // that the problem list may be left out.
    EXPECT_FALSE(AGIniParser::LoadNode(files.dir + "/absent.ini", "J"));
    CountedPointer<IActivityGraphDefinition> definition;
    EXPECT_FALSE(AGIniParser::LoadDefinition(files.dir + "/absent.ini", "J", definition));
}

// Checks how the default start point is chosen. In contrast to LoadNode, LoadDefinition succeeds
// here even for the rows that record warnings.
TEST(AGIniParser, DefinitionsAndTheirDefaults)
{
    GraphFolder files;
    const struct {
        const char* name;
        const char* body; // keys of the definition section "GD"
        // Expected names in the order in which GetStartPoints is walked. They are the names of the
        // nodes, not of their sections: S1 appears as "One".
        std::vector<std::string> startPoints;
        // Also a node name, however the file refers to it: default = S2 and default = One are both
        // accepted and give "Two" and "One". An empty text means no default, which is also the
        // result for a name that matches nothing, and that without a warning.
        const char* defaultStart;
        bool warned;
    } cases[] = {
        {"default by section", "startPoints = S1 S2\ndefault = S2", {"One", "Two"}, "Two", false},
        {"default by node name", "startPoints = S1,S2\ndefault = One", {"One", "Two"}, "One", false},
        {"none even when a start point is named none", "startPoints = S1 SN\ndefault = none", {"One", "none"}, "",
         false},
        {"empty default", "startPoints = S1", {"One"}, "", false},
        {"a default that matches nothing", "startPoints = S1\ndefault = Zed", {"One"}, "", false},
        {"no start points", "default = S1", {"Default Start"}, "Default Start", true},
        {"a start point that does not load is skipped", "startPoints = Bad S1\ndefault = S1", {"One"}, "One", true},
    };
    // The node in SN is really called "none", which shows that default = none is a keyword and
    // does not select a start point of that name. Bad fails through its include, so it drops out
    // of the list while S1 remains.
    const std::string nodes = "[S1]\ntype = start\nname = One\n[S2]\ntype = start\nname = Two\n"
                              "[SN]\ntype = link\nname = none\n[Bad]\ninclude = gone.ini\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            files.file("def.ini", std::string("[GD]\nname = G\nclass =\nid = 0x20\ndefer = y\n") + c.body + "\n" + nodes);
        AGIniParser::Problems problems;
        CountedPointer<IActivityGraphDefinition> definition;
        // An assertion, since the checks below go through the pointer.
        ASSERT_TRUE(AGIniParser::LoadDefinition(path, "GD", definition, &problems));
        std::vector<std::string> names;
        for (const auto& [name, node] : definition->GetStartPoints())
            names.push_back(name.std());
        EXPECT_EQ(names, c.startPoints);
        EXPECT_EQ(definition->GetDefaultStartPointName(), c.defaultStart);
        // The key class is present but empty in the file, and the class falls back to "AG".
        EXPECT_EQ(definition->GetClass(), "AG");
        // Ids go through the same kind of conversion as other integers: 0x20 is 2*16 = 32.
        EXPECT_EQ(definition->GetOid(), 32);
        EXPECT_TRUE(definition->GetDefer());
        bool warned = false;
        // rfind with position 0 can match only at the very start, so this tests for the prefix and
        // ignores the word elsewhere in a message.
        for (const std::string& text : messagesOf(problems))
            warned = warned || text.rfind("Warning: ", 0) == 0;
        EXPECT_EQ(warned, c.warned);
        releaseAGDefinition(definition);
    }
}

// Being recorded and being logged are separate: a problem in the returned list need not show up in
// the log.
TEST(AGIniParser, ProblemsAreLoggedByKind)
{
    GraphFolder files;
    // Must exist before the load below, or the messages written during it would be missed.
    TWTest::LogCapture log("Supervisor");
    const std::string path =
        files.file("log.ini", "[J]\ntype = start\nfollower = A\n[A]\ntype = Activity\nlogName = L\ninfo = I\n"
                        "definition = D\n[I]\nname =\ncategory = Teach\n[D]\nname =\naction = null\nnull = n\n"
                        "values = v\n");
    AGIniParser::Problems problems;
    EXPECT_FALSE(AGIniParser::LoadNode(path, "J", &problems));
    EXPECT_EQ(messagesOf(problems), (std::vector<std::string>{"ERROR: Name cannot be empty for a definition: D",
                                                              "ERROR: Name is empty for I"}));
    // Recorded-only problems stay out of the log; the others go in at their level.
    EXPECT_FALSE(log->contains("Name is empty for I"));
    EXPECT_TRUE(log->contains("Name cannot be empty for a definition: D"));
}

// --- includes ---

class AGIniInclude : public GraphFiles {};

// Works on AGConfigFile directly to show the two kinds of merge, then loads the same file through
// the parser to show the effect on a graph.
TEST_F(AGIniInclude, TheWholeFileAtFirstThenSingleSections)
{
    file("parts/more.ini", "[A]\ntype = start\nname = FromA\nfollower = B\n[B]\ntype = stop\nname = FromB\n"
                           "[C]\ntype = stop\nname = FromC\n");
    const std::string main = file("main.ini", "[A]\ninclude = parts/more.ini\n[B]\ntype = stop\nname = Local\n");
    AGConfigFile config(main, 0);
    // The main file counts as merged from the beginning, before any include was taken.
    EXPECT_TRUE(config.isMerged(main));
    ASSERT_TRUE(config.mergeInclude(m_dir + "/parts/more.ini", "A"));
    // The first naming took the whole file: B was replaced and C added.
    EXPECT_EQ(config.getValue("B", "name").toString(), "FromB");
    EXPECT_EQ(config.getValue("C", "name").toString(), "FromC");
    // A whole file is merged once; asking for it again returns false and changes nothing.
    EXPECT_FALSE(config.mergeFile(m_dir + "/parts/more.ini"));
    // The changed values serve as marks: a section that is read again gets its old name back, one
    // that is not keeps "Changed".
    config.setValue("C", "name", IVariant("Changed"));
    config.setValue("B", "name", IVariant("Changed"));
    // Named again, only the one section comes back from the file.
    ASSERT_TRUE(config.mergeInclude(m_dir + "/parts/more.ini", "C"));
    EXPECT_EQ(config.getValue("C", "name").toString(), "FromC");
    EXPECT_EQ(config.getValue("B", "name").toString(), "Changed");
    // False has two causes here: the file is there but lacks the section, or, in the next line,
    // there is no such file.
    EXPECT_FALSE(config.mergeInclude(m_dir + "/parts/more.ini", "Absent"));
    EXPECT_FALSE(config.mergeFile(m_dir + "/parts/none.ini"));

    AGIniParser::Problems problems;
    const CountedPointer<AGNode> node = AGIniParser::LoadNode(main, "A", &problems);
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    // LoadNode reads main.ini from disk, so the marks set above do not show. Loading A takes in
    // the whole of more.ini, which replaces the local B, and the follower is therefore "FromB" and
    // not "Local".
    EXPECT_EQ(dumpOf(node), "root start \"FromA\" oid=0\n  follower stop \"FromB\" oid=0\n");
}

// An include that cannot be resolved, whether the file is missing, lacks the section or leads back
// to itself, must end with exactly one problem and no node.
TEST_F(AGIniInclude, FailuresAndCycles)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // the first is loaded
        const char* section;
        // %D stands for the test folder. For a cycle the message names the include of the file
        // that was loaded, even when the circle closes further in: x, y, z and back to y is
        // reported for y.ini in x.ini.
        const char* problem;
    } cases[] = {
        {"no such file", {{"m.ini", "[main]\ninclude = gone.ini\n"}}, "main",
         "ERROR: Unable to open include file gone.ini referenced in section main of file %D/m.ini"},
        {"the file lacks the section",
         {{"m.ini", "[main]\ninclude = o.ini\n"}, {"o.ini", "[other]\ntype = stop\n"}}, "main",
         "ERROR: Unable to open include file o.ini referenced in section main of file %D/m.ini"},
        {"two files naming each other",
         {{"a.ini", "[main]\ninclude = b.ini\n"}, {"b.ini", "[main]\ninclude = a.ini\n"}}, "main",
         "ERROR: Unable to open include file b.ini referenced in section main of file %D/a.ini"},
        {"a file naming itself", {{"s.ini", "[main]\ninclude = s.ini\n"}}, "main",
         "ERROR: Unable to open include file s.ini referenced in section main of file %D/s.ini"},
        {"a chain of three coming back",
         {{"x.ini", "[main]\ninclude = y.ini\n"},
          {"y.ini", "[main]\ninclude = z.ini\n"},
          {"z.ini", "[main]\ninclude = y.ini\n"}},
         "main", "ERROR: Unable to open include file y.ini referenced in section main of file %D/x.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's files, so that no leftover can satisfy an include and the
        // listing below holds this row's files alone.
        sh("rm -f " + TWTest::shellQuote(m_dir) + "/*.ini");
        std::string first;
        for (const auto& [name, text] : c.files) {
            const std::string path = file(name, text);
            if (first.empty())
                first = path;
        }
        // The checksums catch changed content, and the full time stamps also catch a file
        // rewritten with the same content.
        const std::string before = sh("cd " + TWTest::shellQuote(m_dir) + " && md5sum *.ini && ls -l --time-style=full-iso");
        AGIniParser::Problems problems;
        EXPECT_FALSE(AGIniParser::LoadNode(first, c.section, &problems));
        std::string expected = c.problem;
        // Works without a check because all rows contain %D; for one without it, find would give
        // npos and replace would throw.
        expected.replace(expected.find("%D"), 2, m_dir);
        EXPECT_EQ(messagesOf(problems), std::vector<std::string>{expected});
        // Includes are never written back into any file.
        EXPECT_EQ(sh("cd " + TWTest::shellQuote(m_dir) + " && md5sum *.ini && ls -l --time-style=full-iso"), before);
    }
}

TEST_F(AGIniInclude, PathsAsTheProgramWroteThem)
{
    file("Units/Part.INI", "[P]\ntype = stop\nname = Found\n");
    // The include uses a backslash and lower case while the folder and file are Units/Part.INI, so
    // the path has to be matched regardless of separator style and case.
    const std::string main = file("main.ini", "[J]\ntype = start\nname = J\nfollower = P\n[P]\ninclude = units\\part.ini\n");
    AGIniParser::Problems problems;
    const CountedPointer<AGNode> node = AGIniParser::LoadNode(main, "J", &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(dumpOf(node), "root start \"J\" oid=0\n  follower stop \"Found\" oid=0\n");
}

// Compares a larger set of files with a stored dump. A deliberate change to the dump format or to
// the fixture means updating math.dump too.
TEST_F(AGIniInclude, TheCurriculumFixtureLoadsWithoutProblems)
{
    const std::string folder = std::string(TW_TEST_DATA_DIR) + "/activity/curriculum";
    // Sorted, because find promises no order and the two listings are compared as text. Changing
    // into the folder first keeps the paths relative.
    const std::string before = sh("cd " + TWTest::shellQuote(folder) + " && find . -name '*.ini' | sort | xargs md5sum");
    AGIniParser::Problems problems;
    const CountedPointer<AGNode> node = AGIniParser::LoadNode(folder + "/math.ini", "Math", &problems);
    EXPECT_TRUE(problems.empty());
    std::ifstream expected(folder + "/math.dump");
    // Reads the whole file in one go; the extra parentheses keep the line from being parsed as a
    // function declaration. If math.dump cannot be opened the text is empty and the comparison
    // fails.
    const std::string dump((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumpOf(node), dump);
    releaseAGGraph(node);
    EXPECT_EQ(sh("cd " + TWTest::shellQuote(folder) + " && find . -name '*.ini' | sort | xargs md5sum"), before);
}

TEST(AGIniParser, ChainsDeeperThanTheNestingLimitFailCleanly)
{
    GraphFolder files;
    const struct {
        const char* name;
        // Counts the links; the closing stop node comes on top. With 400, n0 to n399 are links and
        // n400 is the stop.
        int length;
        // The first row also sets a lower bound for kMaxNesting: a limit too small for a chain of
        // 400 would break it.
        bool loads;
    } cases[] = {{"a long chain", 400, true}, {"past the limit", AGIniParser::kMaxNesting + 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini;
        for (int i = 0; i < c.length; ++i)
            ini += "[n" + std::to_string(i) + "]\ntype = link\nname = n" + std::to_string(i) + "\nfollower = n" +
                   std::to_string(i + 1) + "\n";
        // Gives the last link a real follower, so the shorter chain loads without a problem about
        // a missing section.
        ini += "[n" + std::to_string(c.length) + "]\ntype = stop\n";
        AGIniParser::Problems problems;
        const CountedPointer<AGNode> node = AGIniParser::LoadNode(files.file("deep.ini", ini), "n0", &problems);
        EXPECT_EQ(static_cast<bool>(node), c.loads);
        if (!c.loads) {
            // One record for the whole chain, not one per level on the way back. It also guards
            // the access to the first element below.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find("lead into each other too deeply"), TWString::npos) << problems[0];
        }
        // The pointer is null for the chain past the limit, which the release has to tolerate.
        releaseAGGraph(node);
    }
}
