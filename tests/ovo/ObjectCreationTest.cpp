// Objects and strings the interpreter makes itself (newObject, newString, ldc):
// constructors that do work still run, a constructor that only calls an empty
// super constructor leaves what running it would leave, failures stay failures,
// every string is a new object, and the collector frees them all.
#include "OvoFixtures.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace TW;
using namespace OvoTest;

namespace {

constexpr int kAload0 = 0x2A, kInvokespecial = 0xB7, kReturn = 0xB1;

// aload_0; invokespecial <method ref>; return: the shape javac gives "X() {}".
std::string superCallOnly(std::uint32_t methodRef)
{
    return bytesOf({kAload0, kInvokespecial, 0, static_cast<int>(methodRef), kReturn});
}

// Parent counts its constructions in a static; Child's constructor only calls
// Parent's; Plain's only Object's; Broken's names a constructor no class has;
// Deep's Object call sits behind a nop, so it is not the bare shape; Derived's
// only calls Base's, which only returns.
void putCreationClasses(ClassStore& store)
{
    {
        ClassFileWriter w;
        w.named("Parent");
        const std::uint32_t object = w.methodRef("<init>", w.classRef("ovo.lang.Object"), "(V)V");
        const std::uint32_t count = w.fieldRef("count", 0, "I");
        w.field(MemberFlag::Static, "count", "I", JType::Int);
        w.field(0, "a", "I", JType::Int);
        w.method(0x1, "<init>", "(V)V", 2, 1,
                 bytesOf({kAload0, kInvokespecial, 0, static_cast<int>(object), 0xB2, 0, static_cast<int>(count), 0x04,
                          0x60, 0xB3, 0, static_cast<int>(count), kReturn}));
        w.method(0x8, "count", "()I", 1, 0, bytesOf({0xB2, 0, static_cast<int>(count), 0xAC}));
        store.putClass("Parent", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Child", "Parent");
        w.field(0, "b", "I", JType::Int);
        w.method(0x1, "<init>", "(V)V", 1, 1, superCallOnly(w.methodRef("<init>", w.classRef("Parent"), "(V)V")));
        store.putClass("Child", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Plain");
        w.field(0, "a", "I", JType::Int);
        w.field(0, "b", "I", JType::Int);
        w.method(0x1, "<init>", "(V)V", 1, 1,
                 superCallOnly(w.methodRef("<init>", w.classRef("ovo.lang.Object"), "(V)V")));
        store.putClass("Plain", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Broken");
        w.method(0x1, "<init>", "(V)V", 1, 1, superCallOnly(w.methodRef("<init>", w.classRef("Ghost"), "(V)V")));
        store.putClass("Broken", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Deep");
        const std::uint32_t object = w.methodRef("<init>", w.classRef("ovo.lang.Object"), "(V)V");
        w.method(0x1, "<init>", "(V)V", 1, 1,
                 bytesOf({0x00, kAload0, kInvokespecial, 0, static_cast<int>(object), kReturn}));
        store.putClass("Deep", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Base");
        w.field(0, "x", "I", JType::Int);
        w.method(0x1, "<init>", "(V)V", 0, 1, bytesOf({kReturn}));
        store.putClass("Base", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Derived", "Base");
        w.method(0x1, "<init>", "(V)V", 1, 1, superCallOnly(w.methodRef("<init>", w.classRef("Base"), "(V)V")));
        store.putClass("Derived", w.bytes());
    }
}

class CreationVm : public Vm {
public:
    CreationVm()
    {
        putCreationClasses(store);
        for (const char* name : {"Parent", "Child", "Plain", "Broken", "Deep", "Base", "Derived"})
            cls(name);
    }
};

} // namespace

TEST(ObjectCreation, ConstructorsRunOrLeaveWhatRunningThemWould)
{
    CreationVm v;
    struct Case {
        const char* cls;
        int slots; // instance slots, all zero
        int counted; // Parent's count moves by this
        const char* error; // the constructor's failure, when it fails
    };
    const Case cases[] = {
        {"Parent", 1, 1, nullptr}, {"Child", 2, 1, nullptr},   {"Plain", 2, 0, nullptr},
        {"Deep", 0, 0, nullptr},   {"Derived", 1, 0, nullptr}, {"Broken", 0, 0, "Method not resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const int before = v.call("Parent", "count").toInt();
        const std::uint32_t live = v.vm.liveObjects();
        std::set<std::int32_t> made;
        for (int i = 0; i < 3; ++i) {
            if (c.error) {
                try {
                    (void)v.vm.newObject(atomOf(c.cls), false, 0);
                    ADD_FAILURE() << "no failure";
                } catch (const IException& e) {
                    EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
                }
                continue;
            }
            const std::int32_t h = v.vm.newObject(atomOf(c.cls), false, 0);
            ASSERT_NE(h, 0);
            made.insert(h);
            const ObjectEntry* e = v.vm.entryOf(h);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->cls->m_name, atomOf(c.cls));
            ASSERT_EQ(e->data->slotCount(), static_cast<std::uint32_t>(c.slots));
            for (int s = 0; s < c.slots; ++s)
                EXPECT_EQ(e->data->slots()[s], 0);
        }
        EXPECT_EQ(v.call("Parent", "count").toInt(), before + 3 * c.counted);
        // A failure leaves its frames to the invocation it happened in (last case).
        if (c.error)
            continue;
        EXPECT_EQ(made.size(), 3u);
        EXPECT_EQ(v.vm.frameDepth(), 0u);
        // Made and unreachable: all freed.
        EXPECT_EQ(v.vm.liveObjects(), live + 3);
        v.vm.collectGarbage();
        EXPECT_EQ(v.vm.liveObjects(), live);
        for (const std::int32_t h : made)
            EXPECT_FALSE(v.vm.entryOf(h));
    }
}

TEST(ObjectCreation, TheCorpusCountersConstructorRuns)
{
    Vm v;
    const int counted = v.call("Counter", "createdSoFar").toInt();
    const std::int32_t h = v.vm.newObject(atomOf("Counter"), false, 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(v.call("Counter", "createdSoFar").toInt(), counted + 1);
    EXPECT_EQ(v.field(h, "last"), -1);
}

TEST(ObjectCreation, EveryStringIsANewObjectWithItsTextAndIsFreedWithItsChars)
{
    Vm v;
    const std::uint32_t live = v.vm.liveObjects();
    const TWString texts[] = {"", "x", "abcdefghijklmnop", TWString(300, 'q')};
    std::set<std::int32_t> handles;
    for (const TWString& text : texts) {
        SCOPED_TRACE(text.size());
        for (int i = 0; i < 2; ++i) {
            const std::int32_t h = v.vm.newString(text);
            EXPECT_TRUE(handles.insert(h).second);
            EXPECT_EQ(v.vm.stringText(h), text);
            const ObjectEntry* e = v.vm.entryOf(h);
            ASSERT_TRUE(e);
            const ObjectEntry* chars = v.vm.entryOf(e->data->slots()[0]);
            ASSERT_TRUE(chars);
            ASSERT_TRUE(chars->data->isArray());
            const auto* array = static_cast<const JArray*>(chars->data);
            EXPECT_EQ(array->length(), text.size() + 1);
            EXPECT_EQ(array->bytes()[text.size()], 0);
            EXPECT_EQ(e->data->slots()[1], static_cast<std::int32_t>(text.size()));
            EXPECT_TRUE(handles.insert(e->data->slots()[0]).second);
        }
    }
    EXPECT_EQ(v.vm.liveObjects(), live + handles.size());
    v.vm.collectGarbage();
    EXPECT_EQ(v.vm.liveObjects(), live);
    for (const std::int32_t h : handles)
        EXPECT_FALSE(v.vm.entryOf(h));

    // Made again in the storage of those just freed: their own text, zeroed chars.
    for (const TWString& text : texts) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(v.vm.stringText(v.vm.newString(text)), text);
        const std::int32_t blank = v.vm.newStringOfLength(static_cast<std::int32_t>(text.size()));
        EXPECT_EQ(v.vm.stringText(blank), TWString(text.size(), '\0'));
        const auto* chars = static_cast<const JArray*>(v.vm.entryOf(v.vm.entryOf(blank)->data->slots()[0])->data);
        for (std::uint32_t i = 0; i < chars->length(); ++i)
            EXPECT_EQ(chars->bytes()[i], 0) << i;
    }
    v.vm.collectGarbage();
    EXPECT_EQ(v.vm.liveObjects(), live);

    // ldc in a loop: three executions, three objects, none the same as another.
    EXPECT_EQ(v.call("Strings", "threeLiterals"), IVariant(0));
    EXPECT_EQ(v.call("Strings", "hello"), IVariant(TWString("hello")));
    v.vm.collectGarbage();
    EXPECT_EQ(v.vm.liveObjects(), live);
}

// A string constant makes a new String each time it runs (threeLiterals), and each
// reads the constant's text, whatever the collector freed and handed out again since
// the last one: the storage of the Strings before, and entries taken by other texts.
TEST(ObjectCreation, AStringConstantReadsItsTextAfterCollectionsReuseItsStorage)
{
    Vm v;
    const std::size_t live = v.vm.liveObjects();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(v.call("Strings", "hello"), IVariant(TWString("hello")));
        EXPECT_EQ(v.call("Strings", "threeLiterals"), IVariant(0));
        EXPECT_EQ(v.call("Strings", "hello"), IVariant(TWString("hello")));
        v.vm.collectGarbage();
        EXPECT_EQ(v.vm.liveObjects(), live);
        for (int i = 0; i < 600; ++i)
            EXPECT_EQ(v.vm.stringText(v.vm.newString("other " + std::to_string(i))), "other " + std::to_string(i));
    }
}

TEST(ObjectCreation, ANativeCallSeesTheBindingOfItsMomentAlsoFromTheSameInstruction)
{
    Vm v;
    NativeInterface& natives = v.vm.natives();
    int first = 0, second = 0;
    natives.bind(atomOf("NativeCalls"), atomOf("depth"), [](NativeInterface&, std::int32_t* args, ObjectEntry**) {
        args[0] = 0;
        return args + 1;
    });
    struct Step {
        const char* what;
        bool bindFirst; // bind tick to the counter that rebinds itself after 3 calls
        int calls;
        int first, second; // counts after the step
        std::size_t unboundLines;
    };
    const Step steps[] = {
        {"unbound: logged each time", false, 2, 0, 0, 2},
        {"bound later: the same instruction finds it", true, 5, 3, 2, 0},
        {"rebound inside a call: later calls take the new one", false, 4, 3, 6, 0},
        {"bound again between runs", true, 2, 5, 6, 0},
    };
    std::function<void()> bindFirst = [&] {
        natives.bind(atomOf("NativeCalls"), atomOf("tick"), [&](NativeInterface& ni, std::int32_t* args, ObjectEntry**) {
            if (++first % 3 == 0)
                ni.bind(atomOf("NativeCalls"), atomOf("tick"), [&](NativeInterface&, std::int32_t* a, ObjectEntry**) {
                    ++second;
                    return a;
                });
            return args;
        });
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.bindFirst)
            bindFirst();
        TWTest::LogCapture log;
        EXPECT_EQ(v.call("NativeCalls", "loop", {s.calls}), IVariant(0));
        EXPECT_EQ(first, s.first);
        EXPECT_EQ(second, s.second);
        std::size_t unbound = 0;
        for (const std::string& line : log->lines())
            unbound += line.find("does not have a method named 'tick'") != std::string::npos;
        EXPECT_EQ(unbound, s.unboundLines);
    }
}

TEST(ObjectCreation, APoolServesFreedStorageAgainOnlyToObjectsOfItsSizeClass)
{
    JObjectPool pool;
    struct Case {
        std::uint32_t slots; // object slots, or array bytes when array
        bool array;
        bool pooled; // kept: the next object of the same shape gets the same storage
    };
    const Case cases[] = {{0, false, true}, {2, false, true}, {33, true, true}, {50, false, true},
                          {200, true, true}, {1000, true, false}, {70, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slots) + (c.array ? " array" : " object"));
        auto make = [&]() -> JObject* {
            return c.array ? static_cast<JObject*>(JArray::make(c.slots, JType::Char, &pool))
                           : JObject::make(c.slots, &pool);
        };
        JObject* first = make();
        if (first->slotCount() > 0)
            std::memset(first->slots(), 0x5A, first->slotCount() * 4);
        const void* storage = first;
        pool.release(first);
        JObject* second = make();
        // Storage not kept goes back to the C library, which may or may not hand it out again.
        if (c.pooled) {
            EXPECT_EQ(second, storage);
        }
        EXPECT_EQ(second->isArray(), c.array);
        for (std::uint32_t i = 0; i < second->slotCount(); ++i)
            EXPECT_EQ(second->slots()[i], 0) << i;
        JObject::destroy(second);
    }
}
