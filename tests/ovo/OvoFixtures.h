/*
 * Gives script tests a class store, class files to put in it and a running interpreter. ClassStore
 * starts the asset store chain on a temporary SQLite file and installs the hook that answers
 * fetches. Class bytes reach it from the corpus on disk or from ClassFileWriter, which collects
 * encoded pool entries and members and joins them in bytes(). Vm ties these together: it fills the
 * store, connects the runtime to the interpreter, starts it and loads the core classes, in that
 * order. The store chain is set up and taken down by static calls, so two ClassStores should not
 * be alive at once.
 */
#pragma once
// What the Ovo tests share: a real SQLite store in the store chain holding class
// files, with a fetch hook that publishes offered copies; the committed corpus
// made by javac and ovoconv (tests/data/ovo); and a writer of class files by hand
// for the cases javac never makes.
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/NativeInterface.h"
#include "scenegraph/SceneServices.h"
#include "support/TempFolder.h"
#include "support/TestRuntime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace OvoTest {
using namespace TW;

// The store chain's "localStore": a SQLite store in a temporary folder.
class ClassStore {
public:
    // The hook's lambda holds this object's address, which is why copying is deleted below.
    ClassStore()
        : m_dir("tw-ovo-"), m_fetcher(&IAssetDesc::setFileFetcher,
                                      IAssetDesc::FileFetcher([this](const FileRef& ref) { return fetch(ref); }))
    {
        // "localStore" is the search path's entry, the section the next three keys are filed under
        // and the name given to cachedStore, so these must change together.
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "sqlite");
        m_config.setValue("localStore", "name", "classes");
        m_config.setValue("localStore", "filename", TWString(m_dir / "classes.db"));
        // EXPECT and not ASSERT, because ASSERT returns from the function and gtest does not allow
        // that in a constructor. A failed start is reported and the constructor goes on.
        EXPECT_TRUE(AssetStore::initialize(m_config, "Download"));
        m_store = AssetStore::cachedStore("localStore");
    }
    ~ClassStore()
    {
        // This object's own reference goes first, so that it does not keep the store alive past
        // deinitialize.
        m_store.reset();
        AssetStore::deinitialize();
    }
    ClassStore(const ClassStore&) = delete;
    ClassStore& operator=(const ClassStore&) = delete;

    // The class file of a dotted class name.
    void putClass(const std::string& className, const std::string& bytes, std::int32_t revision = 1)
    {
        put(JClassLoader::fileNameOf(NameAtomTable::intern(className)), revision, bytes);
    }
    void put(const TWString& name, std::int32_t revision, const std::string& bytes)
    {
        // The chain hands out a StoreBackend, while create is called on LocalStore. A failed
        // ASSERT here leaves put alone, and its caller runs on.
        auto* local = dynamic_cast<LocalStore*>(m_store.get());
        ASSERT_TRUE(local);
        auto handle = local->create(FileRef(name, revision, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(handle) << name;
        // The size declared in the FileRef is also the count to be written, so a short write fails
        // the test.
        ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
    }
    // Each later fetch of the class's file publishes the next of these copies
    // under a new revision; a fetch with none left fails.
    void offerClass(const std::string& className, const std::string& bytes)
    {
        // Queued under the same file name that fetch looks up in ref.name. Copies are published in
        // the order they were offered.
        m_offers[JClassLoader::fileNameOf(NameAtomTable::intern(className))].push_back(bytes);
    }
    int fetchesOf(const std::string& className) const
    {
        const TWString name = JClassLoader::fileNameOf(NameAtomTable::intern(className));
        int n = 0;
        // Compares the name alone, so requests for any revision count, including those that fetch
        // could not answer.
        for (const FileRef& ref : fetched)
            n += ref.name == name;
        return n;
    }
    // Every committed corpus class.
    void putCorpus();

    // Requests in the order they came; tests read it to see whether a file was asked for again.
    std::vector<FileRef> fetched;

private:
    bool fetch(const FileRef& ref)
    {
        // Recorded before the offers are looked at, so a refused fetch is counted too.
        fetched.push_back(ref);
        const auto it = m_offers.find(ref.name);
        if (it == m_offers.end() || it->second.empty())
            return false;
        // Incremented before use: the first published copy gets revision 2, above the 1 that
        // putClass gives by default. The counter is shared by all class names.
        put(ref.name, ++m_revision, it->second.front());
        // Removed after put, which reads the bytes through a reference into this queue.
        it->second.pop_front();
        return true;
    }

    // Declared before the other private members and so destroyed after them: the folder outlasts
    // the store whose database lies in it.
    TWTest::TempFolder m_dir;
    MemoryConfigFile m_config;
    CountedPointer<StoreBackend> m_store;
    ScopedInstall<IAssetDesc::FileFetcher> m_fetcher;
    std::map<TWString, std::deque<std::string>> m_offers;
    std::int32_t m_revision = 1;
};

// The committed corpus: dotted class name -> file bytes.
inline std::map<std::string, std::string> corpus()
{
    // Read from disk anew on each call. A missing folder makes directory_iterator throw.
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(TW_TEST_DATA_DIR "/ovo")) {
        if (entry.path().extension() != ".twcls")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // stem() drops just the last extension, so "ovo.lang.Object.twcls" gives the key
        // "ovo.lang.Object" with its dots kept.
        out[entry.path().stem().string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
}

inline void ClassStore::putCorpus()
{
    for (const auto& [name, bytes] : corpus())
        putClass(name, bytes);
}

// Class files written by hand, in the file's own encoding. Code is given as the
// file holds it (operands most significant byte first).
class ClassFileWriter {
public:
    // Pool entries; each returns its index.
    std::uint32_t integer(std::int32_t v)
    {
        // Written as its unsigned bit pattern: -1 goes out as 0xFFFFFFFF.
        return add(3, [&](Storage& s) { s.writeCompactUInt(static_cast<std::uint32_t>(v)); });
    }
    std::uint32_t floating(double v)
    {
        // Written from a double, just as doubleValue does; the tag is the sole difference between
        // the two entries.
        return add(4, [&](Storage& s) { s << v; });
    }
    std::uint32_t longValue(std::int64_t v)
    {
        // High word first, as two separate compact integers. The cast to unsigned before the shift
        // keeps sign bits out: 1 is written as 0 and 1, and -1 as 0xFFFFFFFF twice.
        return add(5, [&](Storage& s) {
            s.writeCompactUInt(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
            s.writeCompactUInt(static_cast<std::uint32_t>(v));
        });
    }
    std::uint32_t doubleValue(double v)
    {
        return add(6, [&](Storage& s) { s << v; });
    }
    std::uint32_t classRef(const std::string& name)
    {
        return add(7, [&](Storage& s) { s << name; });
    }
    std::uint32_t string(const std::string& text)
    {
        return add(8, [&](Storage& s) { s << text; });
    }
    std::uint32_t fieldRef(const std::string& name, std::uint32_t classIndex, const std::string& descriptor)
    {
        // The descriptor's entry is added while the arguments are evaluated, so it comes before
        // the member's own. On an empty writer the descriptor gets index 1 and the returned index
        // is 2.
        return member(9, name, classIndex, string(descriptor));
    }
    std::uint32_t methodRef(const std::string& name, std::uint32_t classIndex, const std::string& descriptor)
    {
        return member(10, name, classIndex, string(descriptor));
    }
    // Both indices are written unchecked, so a test can point them at an entry of another kind or
    // past the end of the pool.
    std::uint32_t member(int tag, const std::string& name, std::uint32_t classIndex, std::uint32_t signature)
    {
        return add(tag, [&](Storage& s) {
            s << name;
            s.writeCompactUInt(classIndex);
            s.writeCompactUInt(signature);
        });
    }
    // Any bytes after the tag.
    std::uint32_t raw(int tag, const std::string& payload)
    {
        return add(tag, [&](Storage& s) { s.write(payload.data(), payload.size()); });
    }

    ClassFileWriter& named(const std::string& name, const std::string& super = "ovo.lang.Object")
    {
        m_this = classRef(name);
        // Pool indices start at 1, so 0 stands for no superclass, and no entry is added for it.
        m_super = super.empty() ? 0 : classRef(super);
        return *this;
    }
    ClassFileWriter& field(std::int32_t flags, const std::string& name, const std::string& descriptor, int type)
    {
        // The member's class index is 0 here. The type is stored as given and is not compared with
        // the descriptor.
        m_fields.push_back({flags, fieldRef(name, 0, descriptor), type});
        return *this;
    }
    // The argument slots follow the descriptor unless given.
    ClassFileWriter& method(std::int32_t flags, const std::string& name, const std::string& descriptor,
                            std::uint32_t maxStack, std::uint32_t maxLocals, const std::string& code,
                            std::int32_t argSlots = -1)
    {
        std::int32_t args = 0, result = 0;
        parseMethodDescriptor(descriptor, args, result);
        // An instance method has one slot more for its receiver: two argument slots make 3, or 2
        // when static. Any negative value means "not given", so an explicit 0 is kept even where
        // it contradicts the descriptor.
        if (argSlots < 0)
            argSlots = args + ((flags & MemberFlag::Static) ? 0 : 1);
        m_methods.push_back(
            {flags, methodRef(name, 0, descriptor), maxStack, maxLocals, static_cast<std::uint32_t>(argSlots), code});
        return *this;
    }

    // Entries by index, whatever they point at.
    ClassFileWriter& setThis(std::uint32_t index)
    {
        m_this = index;
        return *this;
    }
    ClassFileWriter& fieldAt(std::int32_t flags, std::uint32_t member, int type)
    {
        m_fields.push_back({flags, member, type});
        return *this;
    }
    ClassFileWriter& methodAt(std::int32_t flags, std::uint32_t member, std::uint32_t argSlots, const std::string& code)
    {
        // Stack and locals are fixed at 4 each, so code passed here has to fit that.
        m_methods.push_back({flags, member, 4, 4, argSlots, code});
        return *this;
    }

    // Changes nothing in the writer, so one writer can give several files, for instance with a
    // wrong magic or version. The order of the writes is the file format.
    std::string bytes(std::uint32_t magic = JClassLoader::Magic,
                      std::uint32_t version = JClassLoader::FormatVersion) const
    {
        MemStorage s(true);
        s.writeUInt32BE(magic);
        s.writeUInt32BE(version);
        s.writeUInt32BE(1);
        // One more than the number of entries, since index 0 is not used: three entries are
        // written as 4.
        s.writeCompactUInt(static_cast<std::uint32_t>(m_pool.size() + 1));
        // The entries were encoded, tag included, when they were added, so they are copied as they
        // are.
        for (const std::string& entry : m_pool)
            s.write(entry.data(), entry.size());
        s.writeCompactUInt(0x21);
        s.writeCompactUInt(m_this);
        s.writeCompactUInt(m_super);
        s.writeCompactUInt(0);
        s.writeCompactUInt(static_cast<std::uint32_t>(m_fields.size()));
        for (const Field& f : m_fields) {
            s.writeCompactUInt(static_cast<std::uint32_t>(f.flags));
            s.writeCompactUInt(f.member);
            s.writeByte(static_cast<char>(f.type));
        }
        s.writeCompactUInt(static_cast<std::uint32_t>(m_methods.size()));
        for (const Method& m : m_methods) {
            s.writeCompactUInt(static_cast<std::uint32_t>(m.flags));
            s.writeCompactUInt(m.member);
            s.writeCompactUInt(m.maxStack);
            s.writeCompactUInt(m.maxLocals);
            s.writeCompactUInt(m.argSlots);
            // The length comes from the string's size, so code may contain zero bytes.
            s.writeCompactUInt(static_cast<std::uint32_t>(m.code.size()));
            s.write(m.code.data(), m.code.size());
        }
        s.writeCompactUInt(0);
        return s.takeBuffer();
    }

private:
    struct Field {
        std::int32_t flags;
        // Pool index of the member entry that holds the name and descriptor.
        std::uint32_t member;
        int type;
    };
    struct Method {
        std::int32_t flags;
        std::uint32_t member;
        std::uint32_t maxStack, maxLocals, argSlots;
        std::string code;
    };

    // Encodes one entry at once: the tag byte, then whatever the callable writes.
    template <class Payload>
    std::uint32_t add(int tag, Payload&& payload)
    {
        MemStorage s(true);
        s.writeByte(static_cast<char>(tag));
        payload(s);
        m_pool.push_back(s.takeBuffer());
        // The size after the push is the new entry's index, counted from 1. Entries are not
        // removed, so an index handed out stays valid.
        return static_cast<std::uint32_t>(m_pool.size());
    }

    std::vector<std::string> m_pool;
    std::uint32_t m_this = 0;
    std::uint32_t m_super = 0;
    std::vector<Field> m_fields;
    std::vector<Method> m_methods;
};

// A minimal "ovo.lang.Object" with an empty constructor.
inline std::string objectClassFile()
{
    ClassFileWriter w;
    w.named("ovo.lang.Object", "");
    // Not static, so method() adds the receiver's slot, and the one local has room for it.
    w.method(0x1, "<init>", "(V)V", 0, 1, std::string("\xB1", 1));
    return w.bytes();
}

// Takes ints so that bytes above 127, such as 0xB1, can be listed without a narrowing error. The
// cast keeps the low eight bits.
inline std::string bytesOf(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The runtime as the interpreter sees it: whether the user is a developer, and
// the script errors it was asked to show.
class ScriptRuntime : public SceneTest::TestRuntime {
public:
    void ScriptError(const TWString& text) override { shown.push_back(text); }
    bool isDeveloperUser() override { return developer; }

    // Read at each query, so a test may switch it while the interpreter runs.
    bool developer = false;
    std::vector<std::string> shown;
};

inline NameAtom atomOf(const std::string& text)
{
    return NameAtomTable::intern(text);
}

// Operands are passed as 32-bit integers, so a float travels as its bits: 1.0f becomes 0x3F800000.
inline std::int32_t floatBits(float f)
{
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The low word of a long or double result (what a result variant carries).
inline std::int32_t lowWord(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
// Takes the bits of the double, not its value: 1.0 is 0x3FF0000000000000, so its low word is 0. A
// plain int argument would be ambiguous between the two overloads.
inline std::int32_t lowWord(double d)
{
    std::int64_t v;
    std::memcpy(&v, &d, 8);
    return lowWord(v);
}

// An interpreter started on a store holding the corpus, core classes loaded.
class Vm {
public:
    Vm()
    {
        // The corpus has to be in the store before loadCoreClasses looks for its classes there.
        store.putCorpus();
        runtime.ovo = &vm;
        vm.start(&runtime);
        vm.loader().loadCoreClasses();
    }
    JClass* cls(const std::string& name)
    {
        JClass* c = vm.loader().LoadClassFile(atomOf(name), {});
        vm.loader().initClass(c, {});
        return c;
    }
    // Runs a method without a receiver (handle 0). Each operand is one 32-bit slot, so a long
    // takes two, low word first. The result stays null when the call ends in a script error.
    IVariant call(const std::string& className, const std::string& method,
                  const std::vector<std::int32_t>& operands = {})
    {
        IVariant result;
        vm.executeMethod(result, cls(className), 0, atomOf(method), operands, true);
        return result;
    }
    IVariant callOn(std::int32_t handle, const std::string& method, const std::vector<std::int32_t>& operands = {})
    {
        IVariant result;
        vm.invoke(result, handle, atomOf(method), operands, InvokeFlag::WantResult);
        return result;
    }
    // Reads the slot directly, without running script code. The handle must belong to a live
    // object and the name to a field of its class; neither is checked here.
    std::int32_t field(std::int32_t handle, const std::string& name)
    {
        const ObjectEntry* e = vm.entryOf(handle);
        return e->data->slots()[e->cls->GetFieldOffset(atomOf(name), true)];
    }

    // The interpreter is declared last and so destroyed first, while the runtime and store it was
    // started on still exist.
    ClassStore store;
    ScriptRuntime runtime;
    Interpreter vm;
};

} // namespace OvoTest
