// The script node and the method node: made by the factory for classes 9 and
// 65, files written by scene_file.py read and written back (an older format
// without script bytes, a class index beyond the table, a file without strings),
// the script node's dependencies, strings, properties and copies, the visitor
// operations, and the method node's calls when its file is (or is not) activated.
#include "FileFixtures.h"
#include "SceneGraphDoubles.h"
#include "assets/AssetError.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IScript.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestInterpreter.h"
#include "support/TestSceneGraph.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

NameAtom atom(const char* text)
{
    return NameAtomTable::intern(text);
}

// Gives one line for a script or method node and nothing for a node of another class, in the order
// of file.nodes(). The text is compared with the fixture's dump, so format and order both count.
// The script from lessonScript would end in
// "classes=Intro:5:1,com.tarnwick.ControlBar:2:0,lessons.Helper:70000:1".
std::vector<std::string> scriptDump(FileBase& file)
{
    std::vector<std::string> lines;
    for (const auto& [resid, node] : file.nodes()) {
        if (const auto* s = dynamic_cast<const IScript*>(node)) {
            std::string classes;
            // The string is still empty at the first entry, so a comma goes in front of the second
            // and later ones and none trails.
            for (const IScript::ClassEntry& c : s->classes())
                classes += (classes.empty() ? "" : ",") + c.name.text() + ":" + std::to_string(c.version) + ":" +
                    (c.script ? "1" : "0");
            lines.push_back("script " + std::to_string(resid) + " file=" + s->scriptFile().name +
                            " version=" + std::to_string(s->scriptFile().version) + " classes=" + classes);
        } else if (dynamic_cast<const IMethod*>(node)) {
            lines.push_back("method " + std::to_string(resid) + " " + node->name().text());
        }
    }
    return lines;
}

// The shared sample. Its middle class has the script flag off, so it must stay out of the
// dependencies, and 70000 is above 65535, so a version squeezed into 16 bits would come back
// changed. File version 4 differs from the default of 1, which shows that it was really read or
// copied.
std::unique_ptr<IScript> lessonScript()
{
    auto script = std::make_unique<IScript>("Script");
    script->setScriptFile(FileRef("TW\\scripts\\Intro.ovo", 4, 77));
    script->setClasses(
        {{atom("Intro"), 5, true}, {atom("com.tarnwick.ControlBar"), 2, false}, {atom("lessons.Helper"), 70000, true}});
    return script;
}

} // namespace

TEST(ScriptNode, TheFactoryMakesBothClassesInPlaceOfTheirPlaceholders)
{
    ISceneGraphFactory factory;
    std::unique_ptr<ISceneGNode> script(factory.CreateNode(NodeClassId::IScript, "Script"));
    std::unique_ptr<ISceneGNode> method(factory.CreateNode(NodeClassId::IMethod, "Clicked"));
    ASSERT_TRUE(dynamic_cast<IScript*>(script.get()));
    ASSERT_TRUE(dynamic_cast<IMethod*>(method.get()));
    EXPECT_EQ(script->GetClassID(), 9);
    EXPECT_EQ(method->GetClassID(), 65);
    EXPECT_EQ(script->GetClassDescription()->category(), NodeCategory::Script);
    // A new script node starts with an unnamed file at version 1, not 0. The static casts rest on
    // the ASSERT above, which ends the test if the factory made another class.
    const FileRef& file = static_cast<IScript*>(script.get())->scriptFile();
    EXPECT_EQ(file.name, "");
    EXPECT_EQ(file.version, 1);
    EXPECT_EQ(file.size, 0);
    EXPECT_TRUE(static_cast<IScript*>(script.get())->classes().empty());
}

TEST(ScriptNode, FilesOfTheSceneScriptReadAndWriteBack)
{
    GraphWorld w;
    for (const char* name : {"script", "script-8ffff", "script-beyond", "script-empty-table"}) {
        SCOPED_TRACE(name);
        const FileFixture& fixture = fileFixture(name);
        auto file = fixtureFile(fixture, w.factory);
        readFixtureInto(*file, fixture);
        EXPECT_EQ(scriptDump(*file), fixture.dump);
        // A fixture without rewrite bytes is checked by its dump alone. Hex text makes a differing
        // byte readable in the failure message.
        if (fixture.rewrite) {
            EXPECT_EQ(TWTest::hexOf(written(*file)), TWTest::hexOf(*fixture.rewrite));
        }
    }
}

// One record is written once and then read against an empty table, cut short, and whole. The same
// node takes all three reads, so anything a failed read left behind would show in the checks that
// follow it.
TEST(ScriptNode, AClassIndexOfATableWithNoEntryIsACorruptFile)
{
    ISceneGraphFactory factory;
    RecordFile writer(factory, RecordFormat::Current, {""});
    auto made = lessonScript();
    IScript& script = *made;
    // Must come before Write: indexOfString answers 0 for a name the table lacks, which is also
    // the index of the empty string, so an unregistered name could not be told from an empty one.
    script.registerStrings(writer);
    MemStorage out(true);
    script.Write(writer, out);
    // The name and every class name went into the table first.
    EXPECT_EQ(writer.strings().size(), 5u);

    // The explicit empty list replaces the default table of one empty string. With no first entry
    // to fall back on, stringOrFirst throws CorruptFile, whereas a bad index into a filled table
    // would give the first string.
    RecordFile empty(factory, RecordFormat::Current, {});
    MemStorage in(out.buffer(), false);
    in.readCompactUInt(); // the resid and the name, which the file reads
    in.readCompactUInt();
    IScript read;
    EXPECT_EQ(TWTest::thrownBy([&] { read.Read(empty, in); }).code(), AssetError::CorruptFile);

    // Cut short inside the class list: the stream's failure, and nothing of it kept.
    RecordFile reader(factory, RecordFormat::Current, {""});
    // Adding in the writer's order keeps every index the same. The leading empty string is already
    // there and addString skips duplicates, so nothing shifts.
    for (NameAtom s : writer.strings())
        reader.addString(s);
    const std::string bytes = out.buffer();
    MemStorage cut(bytes.substr(0, bytes.size() - 2), false);
    cut.readCompactUInt();
    cut.readCompactUInt();
    EXPECT_THROW(read.Read(reader, cut), IException);
    // Read may change the node only once the whole record is in. The script file's name must still
    // be the default too, although the cut took just the last two bytes.
    EXPECT_TRUE(read.classes().empty());
    EXPECT_EQ(read.scriptFile().name, "");

    MemStorage whole(bytes, false);
    whole.readCompactUInt();
    whole.readCompactUInt();
    read.Read(reader, whole);
    EXPECT_EQ(read.classes(), script.classes());
    EXPECT_EQ(read.scriptFile().name, "TW\\scripts\\Intro.ovo");
    EXPECT_EQ(read.scriptFile().version, 4);
}

TEST(ScriptNode, DependenciesAreTheClassFilesOfTheScriptClassesTheFilterNames)
{
    auto made = lessonScript();
    IScript& script = *made;
    struct Case {
        const char* label;
        std::vector<NameAtom> filter;
        bool useFilter;
        std::vector<FileRef> expected;
    };
    // Dots in a class name become folders below TW\classes and the version is the class entry's
    // own: "lessons.Helper" at 70000 gives TW\classes\lessons\Helper.twcls at 70000.
    const FileRef intro("TW\\classes\\Intro.twcls", 5), helper("TW\\classes\\lessons\\Helper.twcls", 70000);
    // A filter can narrow the result but not widen it: "Other" is no class of the script and is
    // ignored, and ControlBar stays out even when named because its script flag is off.
    for (const Case& c : {Case{"all", {}, false, {intro, helper}},
                          Case{"named", {atom("lessons.Helper"), atom("Other")}, true, {helper}},
                          Case{"not a script class", {atom("com.tarnwick.ControlBar")}, true, {}},
                          Case{"none named", {atom("Other")}, true, {}}}) {
        SCOPED_TRACE(c.label);
        // The list starts with an entry to show that dependencies are appended after what the
        // caller already collected.
        FileRefList list{FileRef("earlier", 1)};
        // A null filter means every script class, which is why the case holds useFilter apart from
        // the filter's contents.
        script.collectDependencies(list, c.useFilter ? &c.filter : nullptr);
        std::vector<FileRef> expected{FileRef("earlier", 1)};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected);
    }
}

TEST(ScriptNode, PropertiesCopiesAndVisitors)
{
    auto made = lessonScript();
    IScript& script = *made;
    // GetProperty appends to the list, so the three values stand in the order of the calls.
    PropertyValueList values;
    EXPECT_EQ(script.GetProperty(propertyDescriptor(PropId::Filename), values), 1);
    EXPECT_EQ(script.GetProperty(propertyDescriptor(PropId::Version), values), 1);
    EXPECT_EQ(script.GetProperty(propertyDescriptor(PropId::Name), values), 1);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value, IVariant(TWString("TW\\scripts\\Intro.ovo")));
    EXPECT_EQ(values[1].value, IVariant(4));
    EXPECT_EQ(values[2].value, IVariant(TWString("Script")));

    VDictionary byName;
    script.GetPropertiesByName(byName, true);
    EXPECT_EQ(byName["FileVer.Filename"], IVariant(TWString("TW\\scripts\\Intro.ovo")));
    EXPECT_EQ(byName["FileVer.Version"], IVariant(4));
    // Read only.
    VDictionary change;
    change["FileVer.Filename"] = IVariant(TWString("other"));
    change["FileVer.Version"] = IVariant(9);
    // Keys for read-only properties are passed over without an exception, and the file keeps its
    // name and version.
    script.SetPropertiesByName(change);
    EXPECT_EQ(script.scriptFile().name, "TW\\scripts\\Intro.ovo");
    EXPECT_EQ(script.scriptFile().version, 4);

    std::unique_ptr<ISceneGNode> copy(script.Clone());
    auto* scriptCopy = dynamic_cast<IScript*>(copy.get());
    ASSERT_TRUE(scriptCopy);
    EXPECT_EQ(scriptCopy->scriptFile(), script.scriptFile());
    // A clone carries the node name and the script file but not the class list: three entries
    // here, none in the copy. Code that needs the classes of a copy has to set them itself.
    EXPECT_TRUE(scriptCopy->classes().empty());
    EXPECT_EQ(copy->name(), atom("Script"));
    IMethod method("Clicked");
    std::unique_ptr<ISceneGNode> methodCopy(method.Clone());
    ASSERT_TRUE(dynamic_cast<IMethod*>(methodCopy.get()));
    EXPECT_EQ(methodCopy->name(), atom("Clicked"));

    struct Recorder : IVisitor {
        void visit(ISceneGNode* n) override { seen.push_back("node " + n->name().text()); }
        std::vector<std::string> seen;
    };
    struct Classes : Recorder {
        void visitScript(ISceneGNode* n) override { seen.push_back("script " + n->name().text()); }
        void visitMethod(ISceneGNode* n) override { seen.push_back("method " + n->name().text()); }
    };
    Recorder plain;
    Classes classes;
    // The list type is spelled out because the two pointers have different types, from which the
    // loop could not deduce one.
    for (IVisitor* v : std::initializer_list<IVisitor*>{&plain, &classes}) {
        script.accept(*v);
        method.accept(*v);
    }
    // Recorder overrides visit alone, so this shows that visitScript and visitMethod fall back to
    // it by default. A visitor that overrides them gets one call per node, without a second one
    // through visit.
    EXPECT_EQ(plain.seen, (std::vector<std::string>{"node Script", "node Clicked"}));
    EXPECT_EQ(classes.seen, (std::vector<std::string>{"script Script", "method Clicked"}));
}

namespace {

// A graph holding method nodes under "Contents", with the runtime's calls.
struct MethodWorld {
    MethodWorld()
    {
        graph.setClassList({KeyAssetClass{atom("Lesson"), 1, true}});
        auto* contents = new MGroup("Contents");
        graph.AddChild(contents);
        // The tree takes the node over; clicked is a borrowed pointer, good for as long as graph
        // lives.
        contents->AddChild(clicked = new IMethod("Clicked"));
    }
    // The recorded method names in call order. A call made on another scene reads "Clicked
    // elsewhere", so comparing the names also checks the target.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const TestRuntime::Call& c : w.runtime.calls)
            out.push_back(c.method + (c.scene == &graph ? "" : " elsewhere"));
        return out;
    }

    // Declared before graph so that it is built first and destroyed last: the runtime still exists
    // while the graph is torn down.
    GraphWorld w;
    TestSceneGraph graph{"Lesson"};
    IMethod* clicked = nullptr;
};

} // namespace

TEST(MethodNode, ActivationAndDeactivationCallItsMethodsWhileItsFileHasItsScript)
{
    MethodWorld m;
    m.graph.Activate(true);
    ASSERT_NE(m.graph.scriptClass(), 0);
    EXPECT_TRUE(m.clicked->isActive());
    EXPECT_EQ(m.calls(), std::vector<std::string>{"Clicked"});

    // Every activation calls, also of a node that is active already.
    m.clicked->onActiveTraversal(true);
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"Clicked", "Clicked"}));

    // The tree goes down before the script is let go.
    m.graph.Deactivate();
    EXPECT_FALSE(m.clicked->isActive());
    EXPECT_EQ(m.graph.scriptClass(), 0);
    // The deactivation method is the node's name with "OnDeactivate" added. Its call is on record
    // because the script object still existed when the node went inactive.
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"Clicked", "Clicked", "ClickedOnDeactivate"}));

    m.graph.Activate(true);
    EXPECT_EQ(m.calls().back(), "Clicked");
    // Two activations, one deactivation and this new activation make four.
    EXPECT_EQ(m.calls().size(), 4u);
    const auto& last = m.w.runtime.calls.back();
    EXPECT_TRUE(last.args.empty());
    EXPECT_EQ(last.flags, 1);
}

TEST(MethodNode, WithoutItsFilesScriptNothingIsCalled)
{
    MethodWorld m;
    // Activated without making the script object.
    m.graph.Activate(false);
    EXPECT_TRUE(m.clicked->isActive());
    // Called directly on the node, so the missing script, not the graph's own deactivation, is
    // what keeps the call from being made.
    m.clicked->onActiveTraversal(false);
    EXPECT_FALSE(m.clicked->isActive());
    EXPECT_TRUE(m.calls().empty());

    // No file at all, or a file that is no scene graph.
    IMethod alone("Alone");
    alone.onActiveTraversal(true);
    KindFile plain(KeyAssetFile::Scene, "Plain");
    auto* inPlain = new IMethod("InPlain");
    plain.AddChild(inPlain);
    inPlain->onActiveTraversal(true);
    EXPECT_TRUE(m.calls().empty());
}

TEST(MethodNode, AScriptExceptionPassesToTheCaller)
{
    MethodWorld m;
    m.graph.Activate(true);
    // Set after activation and under the deactivation method's name, so the earlier "Clicked" call
    // went through normally.
    m.w.runtime.handlers["ClickedOnDeactivate"] = [](const std::vector<IVariant>&) -> IVariant {
        throw IException(0x2000, "Array out of bounds");
    };
    EXPECT_EQ(TWTest::thrownBy([&] { m.clicked->onActiveTraversal(false); }).message(), "Array out of bounds");
    // The node's own state changed before the call.
    EXPECT_FALSE(m.clicked->isActive());
}
