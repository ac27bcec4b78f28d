// The interpreter's front: handles, objects, strings and arrays, invocation and
// its results, scene scripts and their registrations, script errors.
#include "OvoFixtures.h"
#include "foundation/IException.h"
#include "ovo/OvoError.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/NodeHandles.h"
#include "support/TestLog.h"
#include "support/TestSceneGraph.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TW;
using namespace OvoTest;

namespace {

// Gives the matching log entries in log order. An entry can itself contain line breaks, so a
// script error with its whole call stack counts as one match.
std::vector<std::string> linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace

TEST(Interpreter, HandlesStartAtOneAreReusedFromTheHintAndTheTableGrowsBy512)
{
    ClassStore store;
    store.putCorpus();
    Interpreter vm;
    EXPECT_EQ(vm.objectCapacity(), 512u);
    EXPECT_EQ(vm.stackCapacity(), 1024u);
    EXPECT_FALSE(vm.allocationFlag());
    EXPECT_EQ(vm.newArray(1, JType::Int), 1);
    EXPECT_TRUE(vm.allocationFlag());
    // Handle 1 is already taken, so this takes 2 to 511. As 0 is no handle, the 512 entries are
    // then full without the table having grown.
    for (std::int32_t expected = 2; expected <= 511; ++expected)
        ASSERT_EQ(vm.newArray(1, JType::Int), expected);
    // Entries 1 to 511 live: the table grows and the first new entry is handed out.
    EXPECT_EQ(vm.objectCapacity(), 512u);
    vm.releaseObject(5);
    // The hint has passed the end: the search starts again from 1.
    EXPECT_EQ(vm.newArray(1, JType::Int), 5);
    // With 5 live again no entry is free, so this call adds 512 entries and gets 512, the first of
    // them. The next call goes on from there with 513.
    EXPECT_EQ(vm.newArray(1, JType::Int), 512);
    EXPECT_EQ(vm.objectCapacity(), 1024u);
    EXPECT_EQ(vm.newArray(1, JType::Int), 513);
    // 0 is the null reference and 5000 lies past the 1024 entries. Both give no entry, so a caller
    // has to test the result before using it.
    EXPECT_FALSE(vm.entryOf(0));
    EXPECT_FALSE(vm.entryOf(5000));
}

TEST(Interpreter, StringsKeepTheirCharArrayAndLengthAndArraysTheirClasses)
{
    Vm v;
    const std::int32_t s = v.vm.newString("héllo");
    const ObjectEntry* e = v.vm.entryOf(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cls, v.vm.loader().stringClass());
    // Slot 1 holds the length in bytes: the é takes two in UTF-8, so five letters give 6. Slot 0
    // holds the handle of the char array, which has a seventh element for the closing zero.
    EXPECT_EQ(e->data->slots()[1], 6);
    const ObjectEntry* chars = v.vm.entryOf(e->data->slots()[0]);
    ASSERT_TRUE(chars && chars->data->isArray());
    const auto* array = static_cast<const JArray*>(chars->data);
    EXPECT_EQ(array->length(), 7u);
    EXPECT_EQ(array->bytes()[6], 0);
    EXPECT_EQ(v.vm.stringText(s), "héllo");
    // The text is read by its stored length and does not stop at the first zero, so three zero
    // chars come back as three.
    EXPECT_EQ(v.vm.stringText(v.vm.newStringOfLength(3)), std::string(3, '\0'));

    struct ArrayCase {
        int type;
        const char* className; // null: no class and no storage
    };
    // Byte and Reference get an entry with the right length but no class and an element size of 0.
    // The other types have their one-letter array class and real storage.
    for (const ArrayCase& c : {ArrayCase{JType::Int, "[I"},
                               {JType::Boolean, "[Z"},
                               {JType::Char, "[C"},
                               {JType::Float, "[F"},
                               {JType::Double, "[D"},
                               {JType::Long, "[J"},
                               {JType::Byte, nullptr},
                               {JType::Short, "[S"},
                               {JType::Reference, nullptr}}) {
        SCOPED_TRACE(c.type);
        const ObjectEntry* a = v.vm.entryOf(v.vm.newArray(3, c.type));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->cls ? a->cls->m_name.text() : "", c.className ? c.className : "");
        EXPECT_EQ(static_cast<const JArray*>(a->data)->length(), 3u);
        EXPECT_EQ(static_cast<const JArray*>(a->data)->elementSize(), c.className ? JType::elementSize(c.type) : 0u);
    }
    // The name given is that of the element. A plain class is wrapped as "[LCounter;", while a
    // name that is already an array only gets one more bracket.
    EXPECT_EQ(v.vm.entryOf(v.vm.newObjectArray(2, atomOf("Counter")))->cls->m_name.text(), "[LCounter;");
    EXPECT_EQ(v.vm.entryOf(v.vm.newObjectArray(2, atomOf("[I")))->cls->m_name.text(), "[[I");
    EXPECT_EQ(TWTest::thrownBy([&] { v.vm.newArray(-1, JType::Int); }).code(), OvoError::ScriptFailure);
    // 2147483647 longs of 8 bytes need about 16 GiB, more than a 32-bit byte count can hold, so
    // the size has to be refused before storage is made.
    EXPECT_EQ(TWTest::thrownBy([&] { v.vm.newArray(INT32_MAX, JType::Long); }).message(), "Array too large");

    // The counts run from the outermost dimension inwards: 2 rows of 3 ints. The grid's slots hold
    // the handles of the rows, which are arrays with entries of their own.
    const std::int32_t counts[] = {2, 3};
    const ObjectEntry* grid = v.vm.entryOf(v.vm.newMultiArray(2, counts, atomOf("[[I")));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->cls->m_name.text(), "[[I");
    const ObjectEntry* row = v.vm.entryOf(grid->data->slots()[1]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->cls->m_name.text(), "[I");
    EXPECT_EQ(static_cast<const JArray*>(row->data)->length(), 3u);
    const std::int32_t one[] = {4};
    EXPECT_EQ(static_cast<const JArray*>(v.vm.entryOf(v.vm.newMultiArray(1, one, atomOf("ovo.lang.Float")))->data)
                  ->elementType(),
              JType::Float);
}

TEST(Interpreter, ResultsAreStringsFloatsOrTheIntAndInvokeMethodConvertsArguments)
{
    Vm v;
    EXPECT_EQ(v.call("Strings", "hello"), IVariant("hello"));
    // A null String gives the empty text.
    const IVariant none = v.call("Strings", "none");
    EXPECT_EQ(none.type(), IVariant::TString);
    EXPECT_EQ(none.toString(), "");
    EXPECT_EQ(v.call("Recursion", "fib", {10}), IVariant(55));
    // A method the class lacks leaves the result null, which a caller can tell apart from the
    // empty text of a null String above.
    EXPECT_TRUE(v.call("Recursion", "noSuchMethod").isNull());

    v.cls("SceneScript");
    const std::int32_t script = v.vm.newObject(atomOf("SceneScript"), true, 77);
    ASSERT_GT(script, 0);
    // The 77 given to newObject has reached the script's node field, so the constructor has
    // already run when the handle comes back.
    EXPECT_EQ(v.field(script, "node"), 77);
    EXPECT_EQ(v.callOn(script, "third", {3}), IVariant(1.0f));
    // Another object's result: empty.
    IVariant result;
    v.vm.invokeMethod(result, script, atomOf("twice"), VArray{IVariant(21)}, InvokeFlag::WantResult);
    EXPECT_EQ(result, IVariant(42));
    // A bool is passed as an int, so true goes in as 1 and comes back as 2.
    v.vm.invokeMethod(result, script, atomOf("twice"), VArray{IVariant(true)}, InvokeFlag::WantResult);
    EXPECT_EQ(result, IVariant(2));
    // A double has no slot form: it passes 0.
    v.vm.invokeMethod(result, script, atomOf("twice"), VArray{IVariant(2.5)}, InvokeFlag::WantResult);
    EXPECT_EQ(result, IVariant(0));
    // A dictionary is lent as a Dictionary id of a copy, released when the call returns.
    VDictionary status;
    status["status"] = IVariant("Login complete.");
    v.vm.invokeMethod(result, script, atomOf("twice"), VArray{IVariant(status)}, InvokeFlag::WantResult);
    ASSERT_EQ(result.type(), IVariant::TInt);
    EXPECT_NE(result.toInt(), 0);
    // The method doubled the id it was lent, so half the result is that id again. It no longer
    // finds a dictionary: a script must not keep such an id after the call.
    EXPECT_EQ(v.vm.natives().handles().dictionary(result.toInt() / 2), nullptr);
    v.vm.invokeMethod(result, script, atomOf("onClick"), VArray{IVariant("abc"), IVariant(short(4))},
                      InvokeFlag::WantResult);
    EXPECT_EQ(result, IVariant(304));
    // The text argument was turned into a script string. Its handle, stored by the script in
    // lastText, can still be read after the call has ended.
    EXPECT_EQ(v.vm.stringText(v.field(script, "lastText")), "abc");
    v.vm.invokeMethod(result, script, atomOf("greet"), VArray{IVariant(0)}, InvokeFlag::WantResult);
    EXPECT_EQ(result, IVariant(""));
    // Without WantResult the variant is cleared, so it does not keep the empty text of the call
    // before.
    v.vm.invokeMethod(result, script, atomOf("greet"), VArray{IVariant(1)}, 0);
    EXPECT_TRUE(result.isNull()); // not wanted
    EXPECT_TRUE(v.vm.hasMethod(script, atomOf("twice")));
    EXPECT_FALSE(v.vm.hasMethod(script, atomOf("loadedSoFar"))); // static
    EXPECT_FALSE(v.vm.hasMethod(0, atomOf("twice")));
    IVariant onNull;
    // Calling on handle 0 throws nothing to the C++ caller and gives a null result.
    v.vm.invoke(onNull, 0, atomOf("twice"), {1}, InvokeFlag::WantResult);
    EXPECT_TRUE(onNull.isNull());
}

TEST(Interpreter, FieldsAreWrittenByNameAndExternsListed)
{
    Vm v;
    v.cls("SceneScript");
    const std::int32_t script = v.vm.newObject(atomOf("SceneScript"), true, 1);
    // The value is converted to what the field holds: the text "12" is stored as the int 12, and
    // below the number 3.5 becomes a new string "3.5".
    v.vm.setField(script, atomOf("loads"), IVariant("12"));
    EXPECT_EQ(v.field(script, "loads"), 12);
    v.vm.setField(script, atomOf("lastText"), IVariant(3.5));
    EXPECT_EQ(v.vm.stringText(v.field(script, "lastText")), "3.5");
    // An array value becomes a String array, and its elements are converted one by one, so the int
    // 7 reads back as "7". The field then holds the handle of that array in place of a string's.
    v.vm.setField(script, atomOf("lastText"), IVariant(VArray{IVariant("a"), IVariant(7)}));
    const ObjectEntry* list = v.vm.entryOf(v.field(script, "lastText"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->cls->m_name.text(), "[Lovo.lang.String;");
    EXPECT_EQ(v.vm.stringText(list->data->slots()[1]), "7");
    v.vm.setField(script, atomOf("ghost"), IVariant(1)); // nothing happens

    // Exposed fields come from classes made by the script compiler.
    ClassFileWriter w;
    // Three int fields that differ only in their flags, so the lists below depend on the flags
    // alone. The constructor's body is a single return.
    w.named("Exposed", "SceneScript")
        .field(MemberFlag::Extern, "Narrator", "I", JType::Int)
        .field(MemberFlag::ExternSecond, "Voice", "I", JType::Int)
        .field(MemberFlag::Extern | MemberFlag::Static, "NotExact", "I", JType::Int)
        .method(0x1, "<init>", "(V)V", 0, 1, bytesOf({0xB1}));
    v.store.putClass("Exposed", w.bytes());
    v.cls("Exposed");
    const std::int32_t exposed = v.vm.newObject(atomOf("Exposed"), false, 0);
    ASSERT_GT(exposed, 0);
    std::vector<TWString> names;
    // With false the fields flagged Extern are listed, with true those flagged ExternSecond. The
    // flags are compared as a whole: Extern joined with Static appears in neither list.
    v.vm.getExterns(exposed, names, false);
    EXPECT_EQ(names, std::vector<TWString>{"Narrator"});
    names.clear();
    v.vm.getExterns(exposed, names, true);
    EXPECT_EQ(names, std::vector<TWString>{"Voice"});
}

TEST(Interpreter, SceneScriptsArePinnedBuiltWithTheirArgumentAndToldOnceWhenTheirSceneLoads)
{
    Vm v;
    const std::int32_t a = v.vm.createClassRef(atomOf("SceneScript"), true, 5, {});
    ASSERT_GT(a, 0);
    EXPECT_EQ(v.field(a, "node"), 5);
    EXPECT_EQ(v.vm.pinnedHandles(), std::vector<std::int32_t>{a});
    EXPECT_EQ(v.vm.createClassRef(atomOf("NoSuchClass"), true, 5, {}), 0);
    EXPECT_EQ(v.vm.createClassRef(atomOf("Recursion"), true, 5, {}), 0); // no "(I)V" constructor

    // This object comes from newObject and is not pinned, which is why releasing the first one
    // alone empties the list of pins at the end.
    const std::int32_t b = v.vm.newObject(atomOf("SceneScript"), true, 6);
    v.vm.registerSceneGraphObject(a, atomOf("Lesson"));
    v.vm.registerSceneGraphObject(b, atomOf("Other"));
    // One object may be registered under several scenes, and each registration is used up on its
    // own: the Lesson broadcast leaves the one for Other in place.
    v.vm.registerSceneGraphObject(b, atomOf("Lesson"));
    v.vm.broadcastOnSceneLoaded(atomOf("Lesson"), 3);
    EXPECT_EQ(v.field(a, "loads"), 3);
    EXPECT_EQ(v.field(b, "loads"), 3);
    v.vm.broadcastOnSceneLoaded(atomOf("Lesson"), 3);
    EXPECT_EQ(v.field(a, "loads"), 3);
    // The count is 2, one for each object told by the first broadcast. The repeated one found no
    // registration left and called nobody.
    EXPECT_EQ(v.call("SceneScript", "loadedSoFar"), IVariant(2));
    v.vm.broadcastOnSceneLoaded(atomOf("Other"), 10);
    // The argument is added to what the field held: 3 from Lesson and 10 from Other make 13.
    EXPECT_EQ(v.field(b, "loads"), 13);

    v.vm.releaseClassRef(a);
    // A second release of the same handle is accepted and changes nothing.
    v.vm.releaseClassRef(a);
    EXPECT_TRUE(v.vm.pinnedHandles().empty());
}

TEST(Interpreter, AScriptErrorIsLoggedWithItsCallStackAndShownToADeveloperOnly)
{
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        Vm v;
        v.runtime.developer = developer;
        v.cls("SceneScript");
        const std::int32_t script = v.vm.newObject(atomOf("SceneScript"), true, 1);
        // The capture starts only after the class is loaded and the object made, so the first
        // entry in it can be checked as the script error itself.
        TWTest::LogCapture log;
        // The count is shared by all interpreters and carries over from earlier tests, so only the
        // difference means anything.
        const std::uint64_t before = Interpreter::errorCount();
        const IVariant r = v.callOn(script, "outOfBounds", {-1});
        EXPECT_TRUE(r.isNull());
        EXPECT_EQ(Interpreter::errorCount(), before + 1);
        // Message and call stack form one log entry. Each frame is named by class, method and
        // descriptor, here the one that indexed with -1.
        const auto lines = linesWith(*log, "Array out of bounds\nCallStack:\n SceneScript.outOfBounds (I)I ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(v.runtime.shown.size(), developer ? 1u : 0u);
        if (developer) {
            EXPECT_EQ(v.runtime.shown[0].rfind("Script Error: Array out of bounds\nCallStack:", 0), 0u);
        }
        // The failed call has to take its frame off again, or the next call would start from a
        // wrong depth.
        EXPECT_EQ(v.vm.frameDepth(), 0u);
        EXPECT_EQ(log->levels()[0], LogLevel::Error);
    }
}

TEST(Interpreter, TheSeamOfTheSceneGraphMakesTheScriptObjectWithTheGraphsClassList)
{
    Vm v;
    IOvoInterpreter& seam = v.vm;
    EXPECT_TRUE(seam.isUsable());
    const std::int32_t h =
        seam.createClassRef(atomOf("SceneScript"), 1, nullptr, {KeyAssetClass{atomOf("SceneScript"), 1, true}});
    ASSERT_GT(h, 0);
    // The null node pointer reaches the script as handle 0.
    EXPECT_EQ(v.field(h, "node"), 0);
    v.vm.stop();
    EXPECT_FALSE(seam.isUsable());
    // A reset drops the objects, the pins and the loaded classes, and handles are counted from 1
    // again. A handle kept from before may therefore later name a different object.
    v.vm.reset();
    EXPECT_FALSE(v.vm.entryOf(h));
    EXPECT_TRUE(v.vm.pinnedHandles().empty());
    EXPECT_EQ(v.vm.loader().classCount(), 0u);
    EXPECT_EQ(v.vm.newArray(1, JType::Int), 1);
}

TEST(Interpreter, AScenesScriptObjectIsMadeThroughTheSceneGraphAndCalledForEvents)
{
    Vm v;
    // The graph is not handed an interpreter below, so the runtime's pointer has to be set before
    // createOvoClassRef.
    v.runtime.ovo = &v.vm;
    // The script class is named after the graph: project and name.
    // Registered, the graph belongs to the registry, which deletes it at the end.
    auto* owned = new SceneTest::TestSceneGraph("Intro");
    SceneTest::TestSceneGraph& graph = *owned;
    graph.setProjectName(atomOf("lessons"));
    graph.setClassList({KeyAssetClass{atomOf("lessons.Intro"), 1, true}});
    ASSERT_TRUE(FileBase::registerFileBase(&graph));
    ASSERT_TRUE(graph.createOvoClassRef());
    const std::int32_t script = graph.scriptClass();
    ASSERT_GT(script, 0);
    // Built by its "(I)V" constructor with the graph's node handle.
    EXPECT_EQ(NodeHandles::resolve(static_cast<std::uint32_t>(v.field(script, "node"))), &graph);

    IVariant result;
    const TWString text("abc");
    // An event passes its text and number like the direct invokeMethod call with "abc" and 4 and
    // gives the same 304.
    v.vm.invokeForEvent(result, atomOf("onClick"), 4, &graph, &text);
    EXPECT_EQ(result, IVariant(304));
    // A script without the handler is no error for the sender of the event. The 304 of the call
    // before is cleared from the result.
    v.vm.invokeForEvent(result, atomOf("noSuchHandler"), 4, &graph, nullptr);
    EXPECT_TRUE(result.isNull());

    // A reset has every registered graph let go of its script object.
    v.vm.reset();
    EXPECT_EQ(graph.scriptClass(), 0);
    // With no script object left, the event finds nobody to call and again clears the result.
    v.vm.invokeForEvent(result, atomOf("onClick"), 4, &graph, &text);
    EXPECT_TRUE(result.isNull());
    // Project and name are the key in the registry, so the graph is taken out by them and later
    // tests do not meet it.
    FileBase::removeFileBase(graph.projectName(), graph.name());
}

TEST(Interpreter, TheObjectTableEndsAtItsLimit)
{
    ClassStore store;
    store.putCorpus();
    Interpreter vm;
    // A limit of 1024 counts the unused entry 0, so 1023 objects fit. The loop also passes the
    // growth at 512.
    vm.setHandleLimit(1024);
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(vm.newArray(0, JType::Int), i);
    EXPECT_EQ(TWTest::thrownBy([&] { vm.newArray(0, JType::Int); }).message(), "Out of handles");
    vm.releaseObject(700);
    // Running out leaves the table usable: once an entry is released, it is handed out again.
    EXPECT_EQ(vm.newArray(0, JType::Int), 700);
    EXPECT_EQ(TWTest::thrownBy([&] { vm.growStack(Interpreter::MaxStack + 1); }).message(), "Stack overflow");
    vm.growStack(5000);
    // The smallest multiple of 1024 that holds 5000 slots is 5120, but the stack grows to 6144,
    // one step more. The refused request before it left no trace.
    EXPECT_EQ(vm.stackCapacity(), 6144u);
}
