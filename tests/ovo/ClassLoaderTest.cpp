// Class files read through the store chain into the class model: the pool, slot
// layouts and method tables; the attempts with fetches between them; hostile
// files failing cleanly; linking and "<clinit>" once per class; the javac-made
// corpus.
#include "OvoFixtures.h"
#include "foundation/IException.h"
#include "ovo/Opcodes.h"
#include "ovo/OvoError.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TW;
using namespace OvoTest;

namespace {

// Names in the class model are atoms, so test text has to be interned before it can be compared
// with them or passed to the loader.
NameAtom A(const char* text)
{
    return NameAtomTable::intern(text);
}

// Returns copies of the matching lines, so tests can count how often a message was logged as well
// as see whether it was.
std::vector<std::string> linesWith(const TWTest::CapturingLogger& log, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

// Looks only at methods the class itself declares, and takes the first with the name, whatever its
// descriptor. JClass::findMethod differs: it needs name and descriptor and also finds inherited
// methods. Null if there is none; the class keeps ownership of the result.
const JMethod* ownMethod(const JClass& cls, const char* name)
{
    for (const auto& m : cls.m_methods)
        if (m->m_name == A(name))
            return m.get();
    return nullptr;
}

// The length is passed explicitly because bytecode may contain zero bytes, which would end a C
// string early.
std::string codeOf(const JMethod& m)
{
    return std::string(reinterpret_cast<const char*>(m.m_code.get()), m.m_codeLength);
}

} // namespace

TEST(ClassFile, ConstantsTakeOneIndexEachAndNegativeIntegersTheLongForm)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    ClassFileWriter w;
    // Written raw to fix the encoded bytes: five of 0xFF are the whole payload, and must be read
    // as -1.
    const std::uint32_t minusOne = w.raw(3, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::uint32_t big = w.longValue(0x123456789ALL);
    // Directly after the long to show that the long took one index. In a standard Java class file
    // it would take two, and this constant would be at big + 2.
    const std::uint32_t after = w.integer(300);
    // 3.25 has an exact binary form, so it can be compared with == after the round trip.
    const std::uint32_t pi = w.doubleValue(3.25);
    const std::uint32_t half = w.floating(0.5);
    const std::uint32_t text = w.string("hello");
    w.named("Pool");
    store.putClass("Pool", w.bytes());

    JClassLoader loader;
    JClass* cls = loader.LoadClassFile(A("Pool"), {});
    ASSERT_TRUE(cls);
    EXPECT_EQ(after, big + 1);
    EXPECT_EQ(cls->m_constants[minusOne]->m_int, -1);
    EXPECT_EQ(cls->m_constants[big]->m_long, 0x123456789ALL);
    EXPECT_EQ(cls->m_constants[after]->m_int, 300);
    EXPECT_EQ(cls->m_constants[pi]->m_double, 3.25);
    EXPECT_EQ(cls->m_constants[half]->m_tag, ConstTag::Float);
    EXPECT_EQ(*cls->m_constants[text]->m_text, "hello");
    EXPECT_EQ(cls->m_name, A("Pool"));
    // The writer was given no super class name, and the class ends up below ovo.lang.Object.
    EXPECT_EQ(cls->m_super, loader.objectClass());
    // Index 0 holds no constant, so code that walks the pool has to expect a null entry.
    EXPECT_FALSE(cls->m_constants[0]);
}

TEST(ClassFile, FieldsFollowTheSuperClassAndStaticsHaveTheirOwnSlots)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    store.putClass("Base", ClassFileWriter().named("Base").field(0, "id", "I", JType::Int).bytes());
    store.putClass("Wide",
                   ClassFileWriter()
                       .named("Wide", "Base")
                       .field(0, "a", "J", JType::Long)
                       .field(MemberFlag::Static, "count", "I", JType::Int)
                       .field(0, "b", "D", JType::Double)
                       .field(MemberFlag::Static, "total", "D", JType::Double)
                       .field(0, "c", "I", JType::Int)
                       .field(MemberFlag::Static, "name", "Lovo.lang.String;", JType::Reference)
                       .bytes());
    JClassLoader loader;
    // Only Wide is asked for; its super class Base is loaded from the store on the way.
    JClass* wide = loader.LoadClassFile(A("Wide"), {});
    ASSERT_TRUE(wide);
    ASSERT_TRUE(wide->m_super);
    EXPECT_EQ(wide->m_super->m_instanceSlots, 1u);
    // Two longs and an int: five slots beyond the super class's one.
    EXPECT_EQ(wide->m_instanceSlots, 6u);
    // Static fields are counted apart from the instance slots: an int, a double and a reference
    // take 1 + 2 + 1 = 4.
    EXPECT_EQ(wide->staticSlotCount(), 4u);
    std::vector<std::pair<std::string, std::int32_t>> slots;
    for (const JField& f : wide->m_fields)
        slots.emplace_back(f.m_name.text(), f.m_slot);
    // Instance fields go on after Base's id in slot 0: a takes 1 and 2, b takes 3 and 4, c takes
    // 5. Statics count from 0 of their own: count 0, total 1 and 2, name 3. Fields stay in file
    // order, so the two numberings interleave.
    EXPECT_EQ(slots,
              (std::vector<std::pair<std::string, std::int32_t>>{
                  {"a", 1}, {"count", 0}, {"b", 3}, {"total", 1}, {"c", 5}, {"name", 3}}));
    ASSERT_TRUE(wide->slots());
    // The static slots are zero as soon as the class is loaded, before an initialiser has run.
    EXPECT_EQ(std::count(wide->slots(), wide->slots() + 4, 0), 4);

    TWTest::LogCapture log;
    // The second argument says whether super classes are searched too; c is the class's own, so
    // false is enough.
    EXPECT_EQ(wide->GetFieldOffset(A("c"), false), 5);
    EXPECT_EQ(wide->GetFieldOffset(A("id"), true), 0);
    // Checked before the lookup that fails, since that one does write a line.
    EXPECT_TRUE(log->lines().empty());
    // The same field as above, but without the super classes: the answer is -1 and a log line, not
    // an exception.
    EXPECT_EQ(wide->GetFieldOffset(A("id"), false), -1);
    EXPECT_EQ(linesWith(*log, "Requested FIELD not found: 'id' in class=Wide").size(), 1u);
    EXPECT_FALSE(wide->findField(A("id"), false));
    EXPECT_TRUE(wide->findField(A("id"), true));
}

TEST(ClassFile, AnOverrideKeepsTheSuperClassIndexAndOtherMethodsAreAppended)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // The bodies only have to be readable code; this test loads the classes and runs nothing.
    const std::string ret = bytesOf({0x01, 0xB0});
    store.putClass("Base",
                   ClassFileWriter()
                       .named("Base")
                       .method(0x1, "toString", "()Lovo.lang.String;", 1, 1, ret)
                       .method(0x1, "size", "()I", 1, 1, bytesOf({0x03, 0xAC}))
                       .bytes());
    store.putClass("Derived",
                   ClassFileWriter()
                       .named("Derived", "Base")
                       .method(0x1, "size", "(I)I", 1, 2, bytesOf({0x03, 0xAC}))
                       .method(0x1, "toString", "()Lovo.lang.String;", 1, 1, ret)
                       .method(MemberFlag::Static | MemberFlag::Native, "poke", "(JI)V", 0, 3, "")
                       .bytes());
    JClassLoader loader;
    JClass* derived = loader.LoadClassFile(A("Derived"), {});
    ASSERT_TRUE(derived);
    const JClass* base = derived->m_super;
    // Calls go through an index into the method table. An index found on Base must therefore lead
    // to the override when used on Derived, which the next checks confirm.
    const std::int32_t baseIndex = base->findMethod(A("toString"), A("()Lovo.lang.String;"));
    ASSERT_GE(baseIndex, 0);
    EXPECT_EQ(derived->findMethod(A("toString"), A("()Lovo.lang.String;")), baseIndex);
    EXPECT_EQ(derived->m_methodTable[static_cast<std::size_t>(baseIndex)], ownMethod(*derived, "toString"));
    EXPECT_EQ(derived->findMethod(A("size"), A("()I")), base->findMethod(A("size"), A("()I")));
    // The same name with another descriptor is another method, not an override, so it gets the
    // first index after Base's table.
    EXPECT_EQ(derived->findMethod(A("size"), A("(I)I")), static_cast<std::int32_t>(base->m_methodTable.size()));
    EXPECT_EQ(derived->findMethod(A("size"), A("(J)I")), -1);
    EXPECT_EQ(derived->m_methodTable.size(), base->m_methodTable.size() + 2);
    const JMethod* poke = ownMethod(*derived, "poke");
    ASSERT_TRUE(poke);
    EXPECT_TRUE(poke->isNative());
    // Slots, not arguments: the long takes two and the int one. A static method has no receiver to
    // add.
    EXPECT_EQ(poke->m_argSlots, 3);
    EXPECT_EQ(poke->m_codeLength, 0u);
    EXPECT_EQ(poke->m_class, derived);
}

TEST(ClassFile, ArrayClassesNeedNoFileAndCoreClassesAreRecorded)
{
    ClassStore store;
    store.putCorpus();
    JClassLoader loader;
    // The class is made from its name alone, but its super class Object is still read from the
    // store.
    JClass* ints = loader.LoadClassFile(A("[I"), {});
    ASSERT_TRUE(ints);
    EXPECT_TRUE(ints->isArrayClass());
    ASSERT_TRUE(loader.objectClass());
    EXPECT_EQ(ints->m_super, loader.objectClass());
    EXPECT_TRUE(store.fetched.empty());

    std::vector<std::string> initialised;
    // The callback stands where "<clinit>" would be run and only notes the class names.
    loader.setInitializer([&](JClass& cls) { initialised.push_back(cls.m_name.text()); });
    loader.loadCoreClasses();
    ASSERT_TRUE(loader.stringClass());
    EXPECT_EQ(loader.stringClass()->m_instanceSlots, 2u);
    // The flag means that initialisation is done, and is set also for a class that has nothing to
    // run.
    EXPECT_TRUE(loader.stringClass()->m_flags & ClassFlag::Initialised);
    EXPECT_TRUE(loader.objectClass()->m_flags & ClassFlag::Initialised);
    EXPECT_TRUE(initialised.empty()); // neither has a "<clinit>"
    // Empties the loader's table, including its record of the core classes, so nothing below uses
    // the class pointers taken above.
    loader.clear();
    EXPECT_EQ(loader.classCount(), 0u);
    EXPECT_FALSE(loader.objectClass());
}

TEST(ClassFile, FileNamesFollowTheDottedNameAndTheVersionList)
{
    EXPECT_EQ(JClassLoader::fileNameOf(A("com.tarnwick.Node")), "TW\\classes\\com\\tarnwick\\Node.twcls");
    // Lesson is listed twice on purpose: 7 with false, 4 with true. The expected answer is 4, so
    // the first entry of that name does not decide by itself. A name not listed gets version 1.
    const ClassVersionList versions{{A("Lesson"), 7, false}, {A("Other"), 3, true}, {A("Lesson"), 4, true}};
    EXPECT_EQ(JClassLoader::versionOf(A("Lesson"), versions), 4u);
    EXPECT_EQ(JClassLoader::versionOf(A("Missing"), versions), 1u);

    // The store is asked for the listed revision.
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // Stored at revision 3, while the list asks for 4, so the stored file is too old to be used.
    store.putClass("Lesson", ClassFileWriter().named("Lesson").bytes(), 3);
    JClassLoader loader;
    TWTest::LogCapture log;
    EXPECT_FALSE(loader.LoadClassFile(A("Lesson"), versions));
    // Nothing at that revision: the fetch is asked for it, and fails.
    EXPECT_EQ(linesWith(*log, "Couldn't load class file TW\\classes\\Lesson.twcls version 4").size(), 1u);
    ASSERT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(store.fetched[0].version, 4);
    // With 3 in the list the stored file is accepted, which also shows that the failed load left
    // nothing behind to block a new one.
    EXPECT_TRUE(loader.LoadClassFile(A("Lesson"), {{A("Lesson"), 3, true}}));
}

TEST(ClassFile, AWrongVersionIsRefusedAtOnceWithoutAFetch)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // The magic is right and only the format version differs, so the loader gets past the
    // signature check.
    store.putClass("Old", ClassFileWriter().named("Old").bytes(JClassLoader::Magic, 0x0003002E));
    // A good copy is ready for a fetch. If the loader did fetch, the class would load and the test
    // would notice.
    store.offerClass("Old", ClassFileWriter().named("Old").bytes());
    TWTest::LogCapture log;
    JClassLoader loader;
    EXPECT_FALSE(loader.LoadClassFile(A("Old"), {}));
    // Two versions appear here: 1 is the revision of the file, and 3002e is the format version
    // 0x0003002E in hex without leading zeros.
    EXPECT_EQ(
        linesWith(*log, "Couldn't load class file TW\\classes\\Old.twcls version 1, because class version = 3002e")
            .size(),
        1u);
    // The refusal goes by a plain return, not by the exception that a corrupt file raises; that is
    // why there is no retry.
    EXPECT_TRUE(linesWith(*log, "Caught").empty());
    EXPECT_TRUE(store.fetched.empty());
    EXPECT_FALSE(loader.find(A("Old")));
}

TEST(ClassFile, AWrongMagicIsReadThreeTimesWithTwoFetchesAndTheClassLoadsLater)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    const std::string bad = ClassFileWriter().named("Lesson").bytes(0xCAFEBABE);
    // The store's copy and both offered copies are bad, so each of the three reads meets the same
    // fault.
    store.putClass("Lesson", bad);
    store.offerClass("Lesson", bad);
    store.offerClass("Lesson", bad);
    TWTest::LogCapture log;
    JClassLoader loader;
    EXPECT_FALSE(loader.LoadClassFile(A("Lesson"), {}));
    EXPECT_EQ(store.fetchesOf("Lesson"), 2);
    EXPECT_EQ(linesWith(*log,
                        "Couldn't load corrupt class file TW\\classes\\Lesson.twcls version 1, because "
                        "filesig = 0xcafebabe")
                  .size(),
              3u);
    // One exception is caught per read, three in all, while the announcement of a new read comes
    // only twice: after the third failure the loader gives up.
    EXPECT_EQ(linesWith(*log, "Caught IException: code(0x1004), message: 'Invalid Signature.'").size(), 3u);
    EXPECT_EQ(linesWith(*log, "Will attempt to read new class file TW\\classes\\Lesson.twcls version 1").size(), 2u);
    EXPECT_FALSE(loader.find(A("Lesson")));

    // A later load starts again from the start: the fetch brings a good copy.
    store.offerClass("Lesson", ClassFileWriter().named("Lesson").bytes());
    JClass* lesson = loader.LoadClassFile(A("Lesson"), {});
    ASSERT_TRUE(lesson);
    // The total over both loads. The store still held a bad copy, so the second load read that
    // first, then needed one fetch, making 2 + 1 = 3.
    EXPECT_EQ(store.fetchesOf("Lesson"), 3);
    // A class already in the loader is returned as the same object, without reading or fetching
    // again.
    EXPECT_EQ(loader.LoadClassFile(A("Lesson"), {}), lesson);
    EXPECT_EQ(store.fetchesOf("Lesson"), 3);
}

TEST(ClassFile, AMissingSuperClassFailsTheAttemptAndIsRetried)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // Child's own file is good; only the class it names as its super class is missing.
    store.putClass("Child", ClassFileWriter().named("Child", "Parent").bytes());
    TWTest::LogCapture log;
    JClassLoader loader;
    EXPECT_FALSE(loader.LoadClassFile(A("Child"), {}));
    // Seen once only: the fetch after the first failure brings no new Child, so there is no second
    // attempt to log it again.
    EXPECT_EQ(linesWith(*log, "code(0x2002), message: 'Super class not found: Parent'").size(), 1u);
    EXPECT_EQ(linesWith(*log, "Couldn't load class file TW\\classes\\Parent.twcls version 1").size(), 1u);
    EXPECT_EQ(store.fetchesOf("Child"), 1);
    EXPECT_EQ(store.fetchesOf("Parent"), 1);
    // A class whose super class failed must not stay in the loader, where a later load would find
    // it half built.
    EXPECT_FALSE(loader.find(A("Child")));
    EXPECT_FALSE(loader.find(A("Parent")));

    // The attempt after a fetch finds the super class that has arrived meanwhile.
    store.offerClass("Child", ClassFileWriter().named("Child", "Parent").bytes());
    store.offerClass("Parent", ClassFileWriter().named("Parent").bytes());
    // Drops the lines of the failed load.
    log->clear();
    JClass* child = loader.LoadClassFile(A("Child"), {});
    ASSERT_TRUE(child);
    // Child points at the same object the loader returns for the name, not at a second copy of
    // Parent.
    EXPECT_EQ(child->m_super, loader.find(A("Parent")));
}

TEST(ClassFile, ASuperChainThatComesBackFailsCleanly)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // Egg needs Hen and Hen needs Egg. Without a check for classes already being loaded, the
    // loader would call itself until the stack ran out.
    store.putClass("Egg", ClassFileWriter().named("Egg", "Hen").bytes());
    store.putClass("Hen", ClassFileWriter().named("Hen", "Egg").bytes());
    store.putClass("Self", ClassFileWriter().named("Self", "Self").bytes());
    TWTest::LogCapture log;
    JClassLoader loader;
    EXPECT_FALSE(loader.LoadClassFile(A("Egg"), {}));
    EXPECT_FALSE(loader.LoadClassFile(A("Self"), {}));
    EXPECT_FALSE(loader.find(A("Egg")));
    EXPECT_FALSE(loader.find(A("Hen")));
    // The shortest such chain, a class naming itself, is reported like a super class that does not
    // exist.
    EXPECT_FALSE(linesWith(*log, "Super class not found: Self").empty());
}

TEST(ClassFile, HostileFilesFailEachAttemptCleanly)
{
    // One damaged file and the code of the exception it must raise. The default is
    // CorruptClassFile; rows with another code name it.
    struct Case {
        const char* what;
        std::string bytes;
        int code = OvoError::CorruptClassFile; // of the caught exception
    };
    // Takes the steps that build the file as a callback, so each row decides what goes into the
    // pool and in which order before the bytes are made.
    auto withPool = [](auto&& fill) {
        ClassFileWriter w;
        fill(w);
        return w;
    };
    // A complete file, so that the rows cutting it fail because of the cut and nothing else.
    const std::string good = ClassFileWriter().named("Bad").bytes();
    // Built by hand because the header has to lie: it announces 0xFFFFFFF0 constants and then
    // ends. A reader that reserved memory by the count would ask for billions of entries before
    // noticing.
    MemStorage hugeCount(true);
    hugeCount.writeUInt32BE(JClassLoader::Magic);
    hugeCount.writeUInt32BE(JClassLoader::FormatVersion);
    hugeCount.writeUInt32BE(1);
    hugeCount.writeCompactUInt(0xFFFFFFF0);
    // Each row breaks one rule. For instance, a static (IJ)V needs 1 + 2 = 3 argument slots, but
    // its row declares 2; maxStack and maxLocals are set just and well above what 16 bits hold.
    // Two of the truncated files end with code 1 instead of CorruptClassFile.
    const std::vector<Case> cases{
        {"missing (a store holds no empty file)", "", OvoError::EmptyClassFile},
        {"three bytes", good.substr(0, 3), 1},
        {"cut in the pool", good.substr(0, 16)},
        {"cut at the end", good.substr(0, good.size() - 1), 1},
        {"huge constant count", hugeCount.buffer()},
        {"tag 11", withPool([](ClassFileWriter& w) {
                       w.raw(11, "x");
                       w.named("Bad");
                   }).bytes()},
        {"tag 2", withPool([](ClassFileWriter& w) {
                      w.raw(2, "x");
                      w.named("Bad");
                  }).bytes()},
        {"this class not a class", withPool([](ClassFileWriter& w) { w.setThis(w.string("Bad")); }).bytes()},
        {"this class outside the pool", withPool([](ClassFileWriter& w) { w.setThis(40); }).bytes()},
        {"member of a string", withPool([](ClassFileWriter& w) {
                                   const std::uint32_t s = w.string("Thing");
                                   w.member(9, "x", s, w.string("I"));
                                   w.named("Bad");
                               }).bytes()},
        {"signature of a class", withPool([](ClassFileWriter& w) {
                                     w.member(10, "f", 0, w.classRef("I"));
                                     w.named("Bad");
                                 }).bytes()},
        {"signature out of the pool", withPool([](ClassFileWriter& w) {
                                          w.member(10, "f", 0, 99);
                                          w.named("Bad");
                                      }).bytes()},
        {"descriptor that does not parse", withPool([](ClassFileWriter& w) {
                                               w.methodRef("f", 0, "(Q)V");
                                               w.named("Bad");
                                           }).bytes()},
        {"field of a method reference", withPool([](ClassFileWriter& w) {
                                            w.named("Bad");
                                            w.fieldAt(0, w.methodRef("f", 0, "()V"), JType::Int);
                                        }).bytes()},
        {"method of a field reference", withPool([](ClassFileWriter& w) {
                                            w.named("Bad");
                                            w.methodAt(0x8, w.fieldRef("f", 0, "I"), 0, bytesOf({0xB1}));
                                        }).bytes()},
        {"maxStack above 65535",
         ClassFileWriter().named("Bad").method(0x8, "f", "()V", 65536, 0, bytesOf({0xB1})).bytes()},
        {"maxLocals above 65535",
         ClassFileWriter().named("Bad").method(0x8, "f", "()V", 0, 70000, bytesOf({0xB1})).bytes()},
        {"argument slots against the descriptor",
         ClassFileWriter().named("Bad").method(0x8, "f", "(IJ)V", 0, 3, bytesOf({0xB1}), 2).bytes()},
        {"operand past the code",
         ClassFileWriter().named("Bad").method(0x8, "f", "()V", 1, 0, bytesOf({0x11, 0x01})).bytes()},
    };
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    // fetchesOf counts over the whole life of the store, which the rows share, so the expected
    // number has to grow along with them.
    int fetches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Revisions climb with the rows, 2 for the second case, 3 for the third, while the load,
        // given an empty version list, asks for 1. The first case has no bytes and is left out of
        // the store.
        if (!c.bytes.empty())
            store.putClass("Bad", c.bytes, fetches + 1);
        TWTest::LogCapture log;
        // New for each row, so no class or state from the previous file can take part.
        JClassLoader loader;
        EXPECT_FALSE(loader.LoadClassFile(A("Bad"), {}));
        EXPECT_FALSE(loader.find(A("Bad")));
        // Exactly one exception: no copies are offered, so the fetch after the first attempt
        // brings nothing and no second attempt follows.
        EXPECT_EQ(linesWith(*log, formatString(64, "Caught IException: code(0x%x)", c.code)).size(), 1u);
        fetches += 1;
        EXPECT_EQ(store.fetchesOf("Bad"), fetches);
    }
}

TEST(ClassLink, ResolvesReferencesAndRunsEachInitialiserOnceSuperFirst)
{
    ClassStore store;
    store.putClass("ovo.lang.Object", objectClassFile());
    const std::string ret = bytesOf({0xB1});
    store.putClass("Base",
                   ClassFileWriter()
                       .named("Base")
                       .field(MemberFlag::Static, "shared", "I", JType::Int)
                       .field(0, "id", "I", JType::Int)
                       .method(0x1, "twice", "(J)J", 2, 3, bytesOf({0x1F, 0xAD}))
                       .method(MemberFlag::Static, "<clinit>", "()V", 0, 0, ret)
                       .bytes());
    ClassFileWriter user;
    // Both kinds of reference are needed below: ones that resolve and ones that cannot. Linking
    // has to cope with the second kind without failing the class.
    user.named("User", "Base");
    const std::uint32_t base = user.classRef("Base");
    const std::uint32_t helper = user.classRef("Helper");
    const std::uint32_t missingClass = user.classRef("Nowhere");
    const std::uint32_t shared = user.fieldRef("shared", base, "I");
    // Class index 0 means the class being read, so this looks for id in User and finds it in Base.
    const std::uint32_t inherited = user.fieldRef("id", 0, "I");
    const std::uint32_t own = user.fieldRef("mine", 0, "J");
    const std::uint32_t absent = user.fieldRef("ghost", 0, "I");
    const std::uint32_t twice = user.methodRef("twice", 0, "(J)J");
    // The name exists, but with (J)J; a method is matched by its descriptor too, so this one must
    // stay unresolved.
    const std::uint32_t nothing = user.methodRef("twice", 0, "(I)J");
    // The class of this reference cannot be loaded, so there is no method table to search.
    const std::uint32_t inNowhere = user.methodRef("run", missingClass, "()V");
    user.field(0, "mine", "J", JType::Long);
    user.method(MemberFlag::Static, "<clinit>", "()V", 0, 0, ret);
    store.putClass("User", user.bytes());
    store.putClass("Helper",
                   ClassFileWriter().named("Helper").method(MemberFlag::Static, "<clinit>", "()V", 0, 0, ret).bytes());

    JClassLoader loader;
    std::vector<std::string> order;
    loader.setInitializer([&](JClass& cls) { order.push_back(cls.m_name.text()); });
    JClass* cls = loader.LoadClassFile(A("User"), {});
    ASSERT_TRUE(cls);
    EXPECT_TRUE(order.empty()); // loading neither links nor initialises
    TWTest::LogCapture log;
    loader.initClass(cls, {});
    // Repeated on purpose: the order and the log count checked below would show a second run.
    loader.initClass(cls, {});
    // The super class comes first, then Helper, which User refers to in its pool, and User itself
    // last, so its initialiser can rely on both.
    EXPECT_EQ(order, (std::vector<std::string>{"Base", "Helper", "User"}));

    // Casts without a check, so the index passed in must be that of a field or method reference.
    auto member = [&](std::uint32_t i) { return static_cast<JMemberConst*>(cls->m_constants[i].get()); };
    auto method = [&](std::uint32_t i) { return static_cast<JMethodConst*>(cls->m_constants[i].get()); };
    JClass* baseClass = loader.find(A("Base"));
    EXPECT_EQ(static_cast<JClassConst*>(cls->m_constants[helper].get())->m_class, loader.find(A("Helper")));
    // A class that cannot be found leaves a null pointer, and the rest of the pool is still
    // linked.
    EXPECT_FALSE(static_cast<JClassConst*>(cls->m_constants[missingClass].get())->m_class);
    // A static field resolves to the class that holds its slot.
    EXPECT_EQ(member(shared)->m_class, baseClass);
    // A static slot number, counted within Base, so it is only meaningful together with m_class.
    EXPECT_EQ(member(shared)->m_index, 0);
    EXPECT_EQ(member(inherited)->m_index, 0);
    // Inherited id has instance slot 0, so User's own first field gets 1.
    EXPECT_EQ(member(own)->m_index, 1);
    EXPECT_TRUE(member(own)->m_twoSlot);
    EXPECT_EQ(member(absent)->m_index, -1);
    // One line although initClass was called twice: the second call does not link again.
    EXPECT_EQ(linesWith(*log, "Requested FIELD not found: 'ghost' in class=User").size(), 1u);
    // Unlike the static field above, an inherited method keeps the class that was named, here
    // User, and its index is into that class's table.
    EXPECT_EQ(method(twice)->m_class, cls);
    EXPECT_EQ(method(twice)->m_index, cls->findMethod(A("twice"), A("(J)J")));
    // The receiver takes one slot and the long two: 1 + 2 = 3.
    EXPECT_EQ(method(twice)->m_argSlots, 3);
    EXPECT_EQ(method(nothing)->m_index, -1);
    EXPECT_EQ(method(inNowhere)->m_index, -1);
    EXPECT_FALSE(method(inNowhere)->m_class);
}

TEST(Corpus, EveryCommittedClassLoadsAndLinks)
{
    ClassStore store;
    store.putCorpus();
    const auto classes = corpus();
    // Keeps the test from passing on an empty or half-read corpus, where the loop would have
    // little or nothing to check.
    ASSERT_GE(classes.size(), 10u);
    TWTest::LogCapture log;
    JClassLoader loader;
    int initialisers = 0;
    loader.setInitializer([&](JClass&) { ++initialisers; });
    for (const auto& [name, bytes] : classes) {
        SCOPED_TRACE(name);
        JClass* cls = loader.LoadClassFile(A(name.c_str()), {});
        ASSERT_TRUE(cls);
        loader.initClass(cls, {});
        EXPECT_TRUE(cls->m_flags & ClassFlag::Initialised);
        for (const auto& c : cls->m_constants) {
            // The null test comes first because index 0 of the pool is empty, and the tag test
            // before the cast because only these two kinds carry an index here. -1 would mean a
            // reference left unresolved.
            if (c && (c->m_tag == ConstTag::Field || c->m_tag == ConstTag::Method)) {
                EXPECT_GE(static_cast<JMemberConst*>(c.get())->m_index, 0)
                    << static_cast<JMemberConst*>(c.get())->m_member.text();
            }
        }
    }
    EXPECT_EQ(initialisers, 2); // Counter's and Dropper's static initialisers
    // The corpus is complete in itself: no class in it needs one from outside.
    EXPECT_TRUE(store.fetched.empty());
    EXPECT_TRUE(linesWith(*log, "not found").empty());

    // The converter's work: "java.lang" renamed, argument-less constructors "(V)V",
    // argument slots from the descriptors, no super class for Object.
    JClass* square = loader.find(A("Square"));
    EXPECT_EQ(square->m_super, loader.find(A("Shape")));
    EXPECT_EQ(square->m_super->m_super, loader.objectClass());
    EXPECT_FALSE(loader.objectClass()->m_super);
    EXPECT_GE(loader.objectClass()->findMethod(A("<init>"), A("(V)V")), 0);
    // Equal indexes along the whole chain Object, Shape, Square are what lets a call compiled
    // against Object work on a Square.
    EXPECT_EQ(square->findMethod(A("toString"), A("()Lovo.lang.String;")),
              loader.objectClass()->findMethod(A("toString"), A("()Lovo.lang.String;")));
    const JMethod* wide = ownMethod(*loader.find(A("Division")), "wideLocal");
    ASSERT_TRUE(wide);
    // Counts slots and not parameters, as the operands of local variable instructions do.
    EXPECT_EQ(wide->m_argSlots, 8);
    EXPECT_EQ(ownMethod(*loader.find(A("Natives")), "plusBase")->m_argSlots, 2);
    EXPECT_TRUE(ownMethod(*loader.find(A("Natives")), "plusBase")->isNative());
}

TEST(Corpus, TheFusionsOfJavacCodeSpareBranchTargets)
{
    ClassStore store;
    store.putCorpus();
    JClassLoader loader;
    const JClass* division = loader.LoadClassFile(A("Division"), {});
    ASSERT_TRUE(division);
    // The method must exist, since the pointer from ownMethod is used unchecked; a wrong name here
    // would crash, not fail.
    auto code = [&](const char* name) { return codeOf(*ownMethod(*division, name)); };
    // a / (c ? b : d): the idiv is where both branches meet; iload_3 idiv stays.
    EXPECT_NE(code("pick").find(bytesOf({Op::iload_0 + 3, Op::idiv})), std::string::npos);
    // Had the pair been fused, the branch that jumps to the idiv would land in the middle of the
    // new instruction.
    EXPECT_EQ(code("pick").find(static_cast<char>(Op::iload_idiv)), std::string::npos);
    // Here nothing jumps between the two, so iload_1 and idiv become iload_idiv with operand 1.
    // The pair and its fused form are both two bytes long, so offsets elsewhere in the method stay
    // right.
    EXPECT_EQ(code("div"), bytesOf({Op::iload_0, Op::iload_idiv, 1, Op::ireturn}));
    EXPECT_EQ(code("wideLocal"), bytesOf({Op::iload_0, Op::iload_idiv_w, 7, 0, Op::ireturn}));
    // The iload_1 stays in place after iinc_iload, which again keeps the code length. It is taken
    // up by that fusion, so it is not fused with the idiv after it as well.
    EXPECT_EQ(code("preIncrement"),
              bytesOf({Op::iload_0, Op::iinc_iload, 1, 1, Op::iload_0 + 1, Op::idiv, Op::ireturn}));
    const JClass* loops = loader.LoadClassFile(A("Loops"), {});
    EXPECT_NE(codeOf(*ownMethod(*loops, "countUp")).find(static_cast<char>(Op::iinc_iload)), std::string::npos);
    EXPECT_NE(codeOf(*ownMethod(*loops, "countUpWide")).find(bytesOf({Op::iinc_iload_w, 5, 1, Op::iload, 5})),
              std::string::npos);
}

// Every committed class cut at every length, and with bytes flipped: each loads or
// fails cleanly (the sanitizer build watches the memory).
TEST(Corpus, CutAndFlippedClassesLoadOrFailCleanly)
{
    ClassStore store;
    store.putCorpus();
    // Mask 0 in place of 0x1FF, because the many failing attempts below would otherwise fill the
    // log.
    TWTest::LogCapture log("", 0);
    JClassLoader loader;
    // Loads the undamaged classes first, so that a damaged file which names one of them as super
    // class finds it in the loader.
    for (const auto& [name, bytes] : corpus())
        ASSERT_TRUE(loader.LoadClassFile(A(name.c_str()), {})) << name;
    int loaded = 0, failed = 0;
    auto attempt = [&](const std::string& bytes) {
        // Each attempt fills an object of its own, so whatever a failed read leaves in it is gone
        // before the next one.
        JClass scratch(A("Scratch"));
        try {
            // Calls the reader directly with the bytes, past the store, the fetches and the three
            // attempts. Only IException counts as a clean failure; another exception would leave
            // the loops and fail the test.
            loader.readClass(scratch, bytes, {});
            ++loaded;
        } catch (const IException&) {
            ++failed;
        }
    };
    for (const auto& [name, bytes] : corpus()) {
        SCOPED_TRACE(name);
        // Stops short of the full length, so each of these is a real cut, beginning with the empty
        // file.
        for (std::size_t n = 0; n < bytes.size(); ++n)
            attempt(bytes.substr(0, n));
        // Each byte is changed three ways: its lowest bit, its highest bit, and all eight. A file
        // of 100 bytes thus gives 100 cuts and 300 flips.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            for (unsigned char mask : {0x01, 0x80, 0xFF}) {
                // A copy for each flip, so that exactly one byte differs from the good file.
                std::string flipped = bytes;
                flipped[i] = static_cast<char>(flipped[i] ^ mask);
                attempt(flipped);
            }
    }
    // The exact counts depend on the corpus, so only this is asked: that both outcomes occurred,
    // or the loops would have tested one path alone.
    EXPECT_GT(failed, 0);
    EXPECT_GT(loaded, 0);
}
