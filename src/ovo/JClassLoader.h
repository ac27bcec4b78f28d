#pragma once
// Reads compiled Ovo class files ("TW\classes\<name as folders>.twcls", read
// through the store chain) into JClass records, rewrites their code once, links
// their constant pools against the classes they name and runs their "<clinit>".
// A file that cannot be read is fetched again, three attempts in all. The loader
// has no lock of its own: every call comes under the interpreter's lock.
//
// File layout ("cu": a compact unsigned integer; multi-byte values little-endian
// apart from the first three words): magic 0xCAFEB0EF, version 0x0003002D and a
// reserved word, each most significant byte first; the constant count (entries
// + 1) and the constants (a tag byte 3 to 10 and its payload, one index each);
// access flags, this class, super class (0: none), an interface count (no
// entries); the fields (flags, field-reference index, type code byte); the methods
// (flags, method-reference index, maxStack, maxLocals, argument slots, code length
// and code); an attribute count (no entries).
#include "foundation/NameAtom.h"
#include "ovo/JClass.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace TW {

class Storage;

// The version of a class the scene asks for.
struct ClassVersion {
    NameAtom name;
    std::uint32_t version = 1;
    bool valid = true;
};
using ClassVersionList = std::vector<ClassVersion>;

class JClassLoader {
public:
    static constexpr std::uint32_t Magic = 0xCAFEB0EF;
    static constexpr std::uint32_t FormatVersion = 0x0003002D;
    static constexpr int Attempts = 3;
    // A larger class file is refused unread, and not fetched again.
    static constexpr std::uint64_t MaxFileSize = 16u << 20;
    // maxStack, maxLocals and argument slots above this make the file corrupt.
    static constexpr std::uint32_t MaxSlots = 65535;

    // Runs a class's own "<clinit>" (the interpreter installs it).
    using Initializer = std::function<void(JClass& cls)>;
    // Checks a method's rewritten code once, marking what must not run
    // (JMethod::m_invalid); the interpreter installs its verifier.
    using CodeCheck = std::function<void(JClass& cls, JMethod& method)>;

    JClassLoader();
    ~JClassLoader();
    JClassLoader(const JClassLoader&) = delete;
    JClassLoader& operator=(const JClassLoader&) = delete;

    // The class of that name, loaded with its super classes when it is not in the
    // map yet; null when it cannot be loaded. Neither links nor initialises.
    [[nodiscard]] JClass* LoadClassFile(NameAtom name, const ClassVersionList& versions);
    // Loads "ovo.lang.Object" and "ovo.lang.String" once and initialises String.
    void loadCoreClasses();
    // Links the class (super first) and runs its "<clinit>", once.
    void initClass(JClass* cls, const ClassVersionList& versions);
    // Deletes every class.
    void clear();
    // Removes and deletes every class that nothing in use needs: in use are the
    // classes of the live entries of the object table (the first count entries),
    // String and Object, and what those need (super classes, the classes their
    // constants name and the classes that hold the members they refer to). Runs
    // between invocations only. The number of classes removed.
    std::size_t dropUnusedClasses(const ObjectEntry* objects, std::uint32_t count);
    // Marks the class and what it needs as in use (ClassFlag::InUse).
    void markInUse(JClass* cls);

    // Reads one class file's bytes into cls (what an attempt does once the file is
    // open); its super classes load through the store. Throws IException.
    void readClass(JClass& cls, const std::string& bytes, const ClassVersionList& versions);

    // The first valid record of the name, else 1.
    static std::uint32_t versionOf(NameAtom name, const ClassVersionList& versions);
    // "TW\classes\<name with '.' as '\'>.twcls".
    static TWString fileNameOf(NameAtom name);

    JClass* find(NameAtom name) const;
    std::size_t classCount() const { return m_classes.size(); }
    template <class F>
    void forEachClass(F&& f) const
    {
        for (const auto& [name, cls] : m_classes)
            f(*cls);
    }
    JClass* objectClass() const { return m_objectClass; }
    JClass* stringClass() const { return m_stringClass; }

    Initializer setInitializer(Initializer run);
    CodeCheck setCodeCheck(CodeCheck check);

    NameAtom objectName() const { return m_objectName; }
    NameAtom stringName() const { return m_stringName; }
    NameAtom integerName() const { return m_integerName; }
    NameAtom booleanName() const { return m_booleanName; }
    NameAtom characterName() const { return m_characterName; }
    NameAtom floatName() const { return m_floatName; }

private:
    void readConstants(JClass& cls, Storage& in);
    void readFields(JClass& cls, Storage& in);
    void readMethods(JClass& cls, Storage& in);
    void linkConstants(JClass& cls, const ClassVersionList& versions);
    void removeClass(NameAtom name);

    std::unordered_map<NameAtom, std::unique_ptr<JClass>> m_classes;
    // Classes whose file is being read, outermost first.
    std::vector<const JClass*> m_reading;
    NameAtom m_objectName;
    NameAtom m_stringName;
    NameAtom m_integerName;
    NameAtom m_booleanName;
    NameAtom m_characterName;
    NameAtom m_floatName;
    JClass* m_objectClass = nullptr;
    JClass* m_stringClass = nullptr;
    Initializer m_initializer;
    CodeCheck m_codeCheck;
};

} // namespace TW
