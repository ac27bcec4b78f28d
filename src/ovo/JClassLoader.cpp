/*
 * Turns class files into JClass objects, links them to each other and later drops those nothing
 * uses. LoadClassFile puts an entry in m_classes, fills it through readClass and may retry with a
 * newly fetched file; super classes load recursively on the way. initClass is a separate, later
 * step that initialises the super class, resolves the constant pool and then runs the static
 * initialiser. m_classes owns the classes while the pointers between them are plain, so
 * dropUnusedClasses marks everything reachable from live objects and the core classes before it
 * erases the rest.
 */
#include "ovo/JClassLoader.h"

#include "assets/AssetError.h"
#include "assets/FileRef.h"
#include "assets/IAssetDesc.h"
#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/Assert.h"
#include "foundation/FileSizeLimit.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "ovo/CodeFixup.h"
#include "ovo/OvoError.h"

#include <algorithm>
#include <exception>

namespace TW {

namespace {

#define LOADER_LOG(level, expr) TW_LOG(level, "Script", "JClassLoader", "LoadClassFile", expr)

// Ends the current reading attempt: the exception unwinds to LoadClassFile, which logs it and
// decides whether to fetch the file again.
[[noreturn]] void corrupt(const char* what)
{
    throw IException(OvoError::CorruptClassFile, what);
}

std::uint64_t remaining(Storage& in)
{
    return in.size() - in.position();
}

// A count of entries that each take at least minBytes: more than the bytes left
// cannot be true, and nothing is allocated from it.
std::uint32_t readCount(Storage& in, std::uint32_t minBytes, const char* what)
{
    const std::uint32_t n = in.readCompactUInt();
    // The product is formed in 64 bits because a large count times minBytes could wrap in 32. With
    // 10 bytes left and minBytes 3, a count of 3 passes and 4 is refused, since it would need 12.
    if (static_cast<std::uint64_t>(n) * minBytes > remaining(in))
        corrupt(what);
    return n;
}

std::uint32_t readSlots(Storage& in, const char* what)
{
    const std::uint32_t n = in.readCompactUInt();
    if (n > JClassLoader::MaxSlots)
        corrupt(what);
    return n;
}

NameAtom readAtom(Storage& in)
{
    TWString text;
    in >> text;
    return NameAtomTable::intern(text);
}

// The constant at index, which must exist and carry the tag.
template <class T>
T* constantAt(JClass& cls, std::uint32_t index, int tag, const char* what)
{
    // Index 0 has to be refused before the tag is looked at, because entry 0 of the pool is a null
    // pointer. The cast below relies on readConstants having created the type that belongs to each
    // tag, so callers must pass a T that matches the tag.
    if (index == 0 || index >= cls.m_constants.size() || cls.m_constants[index]->m_tag != tag)
        corrupt(what);
    return static_cast<T*>(cls.m_constants[index].get());
}

// Reads everything a file holds, growing the buffer only as bytes arrive.
std::string readWholeFile(ResStorage& in)
{
    constexpr std::uint64_t Chunk = 64 * 1024;
    const std::uint64_t size = in.size();
    std::string bytes;
    while (bytes.size() < size) {
        const std::size_t have = bytes.size();
        // The last chunk is whatever is left: a file of 150000 bytes is read as 65536, 65536 and
        // 18928.
        const auto want = static_cast<std::size_t>(std::min(Chunk, size - have));
        bytes.resize(have + want);
        // A short read is an error, not the end of the file; LoadClassFile counts it as a failed
        // attempt.
        if (in.read(bytes.data() + have, want) != want)
            throw IException(AssetError::ResStorageFailed, "ResStorage::Read");
    }
    return bytes;
}

void logMissingField(NameAtom field, NameAtom className)
{
    TW_LOG(LogLevel::Error, "Script", "JClass", "GetFieldOffset",
           "Requested FIELD not found: '" << field.text() << "' in class=" << className.text());
}

} // namespace

JClassLoader::JClassLoader() = default;

JClassLoader::~JClassLoader() = default;

JClassLoader::Initializer JClassLoader::setInitializer(Initializer run)
{
    // The swap hands the previous callback back, so a caller can put it in again afterwards.
    std::swap(run, m_initializer);
    return run;
}

JClassLoader::CodeCheck JClassLoader::setCodeCheck(CodeCheck check)
{
    std::swap(check, m_codeCheck);
    return check;
}

std::uint32_t JClassLoader::versionOf(NameAtom name, const ClassVersionList& versions)
{
    // The first valid entry for the name decides; a class that is not listed gets version 1, the
    // version fileNameOf uses as well.
    for (const ClassVersion& v : versions)
        if (v.valid && v.name == name)
            return v.version;
    return 1;
}

TWString JClassLoader::fileNameOf(NameAtom name)
{
    FileRef ref;
    makeFileName(name.text(), 1, KeyAssetFile::ClassFile, ref);
    return ref.name;
}

JClass* JClassLoader::find(NameAtom name) const
{
    const auto it = m_classes.find(name);
    return it == m_classes.end() ? nullptr : it->second.get();
}

void JClassLoader::removeClass(NameAtom name)
{
    const auto it = m_classes.find(name);
    if (it == m_classes.end())
        return;
    // The core class shortcuts point into m_classes, so they are cleared before the erase destroys
    // the object behind them.
    if (it->second.get() == m_objectClass)
        m_objectClass = nullptr;
    if (it->second.get() == m_stringClass)
        m_stringClass = nullptr;
    m_classes.erase(it);
}

JClass* JClassLoader::LoadClassFile(NameAtom name, const ClassVersionList& versions)
{
    // A class is read at most once while it stays in the map. The result may be a class whose
    // reading has not finished, when a super chain leads back to it; readClass checks for that.
    if (JClass* known = find(name))
        return known;
    if (name.isNull() || name.empty())
        return nullptr;
    // The entry goes in before anything is read, so a recursive request for the same name finds it
    // and does not start the same file again. Each failing exit below must take it out again with
    // removeClass.
    JClass* cls = m_classes.emplace(name, std::make_unique<JClass>(name)).first->second.get();

    // Array classes have no file: the flag and Object as super class are all they get. If Object
    // cannot be loaded, m_super stays null and the array class is returned all the same.
    if (name.view()[0] == '[') {
        cls->m_flags |= ClassFlag::Array;
        if (m_objectName.isNull())
            m_objectName = NameAtomTable::intern("ovo.lang.Object");
        cls->m_super = LoadClassFile(m_objectName, versions);
        return cls;
    }

    const std::uint32_t version = versionOf(name, versions);
    FileRef ref;
    makeFileName(name.text(), static_cast<std::int32_t>(version), KeyAssetFile::ClassFile, ref);
    for (int attempt = 1;; ++attempt) {
        // Declared outside the try so that the handling below runs after the catch blocks, in one
        // place for all kinds of exception.
        IException failure(0, "");
        try {
            // A failed attempt can leave half a constant pool, fields or a super pointer behind.
            // Each attempt starts from an empty object, but at the same address, so the entry in
            // the map stays good.
            cls->clearContents();
            cls->m_name = name;
            std::string bytes;
            {
                ResStorage in(ref, false);
                if (in.size() == 0) {
                    LOADER_LOG(LogLevel::Error, "Couldn't load class file " << ref.name << " version " << version);
                    throw IException(OvoError::EmptyClassFile, ref.name);
                }
                checkFileSize(in.size(), MaxFileSize, "class file", ref.name);
                bytes = readWholeFile(in);
            }
            // The first eight bytes are examined separately, because a wrong signature and a wrong
            // format version end differently: the signature throws and may lead to a new fetch,
            // the version gives up at once.
            MemStorage head(bytes.substr(0, 8), false);
            const std::uint32_t magic = head.readUInt32BE();
            if (magic != Magic) {
                LOADER_LOG(LogLevel::Critical,
                           "Couldn't load corrupt class file "
                               << ref.name << " version " << version
                               << ", because filesig = " << formatString(16, "0x%x", magic));
                throw IException(OvoError::BadSignature, "Invalid Signature.");
            }
            const std::uint32_t format = head.readUInt32BE();
            if (format != FormatVersion) {
                LOADER_LOG(LogLevel::Error,
                           "Couldn't load class file "
                               << ref.name << " version " << version
                               << ", because class version = " << formatString(16, "%x", format));
                // No exception here, so the attempt loop is left without fetching the file again.
                removeClass(name);
                return nullptr;
            }
            // m_reading holds the classes whose files are being read, outermost first. It must be
            // popped on the failing path too, or a later class would take this one for an
            // unfinished ancestor and refuse it as its super class.
            m_reading.push_back(cls);
            try {
                readClass(*cls, bytes, versions);
            } catch (...) {
                m_reading.pop_back();
                throw;
            }
            m_reading.pop_back();
            if (m_objectName.isNull())
                m_objectName = NameAtomTable::intern("ovo.lang.Object");
            if (m_stringName.isNull())
                m_stringName = NameAtomTable::intern("ovo.lang.String");
            // Comparing atoms catches the core classes however they were first requested, as a
            // super class or by loadCoreClasses. Only a class that was read completely gets this
            // far.
            if (name == m_objectName && !m_objectClass)
                m_objectClass = cls;
            if (name == m_stringName && !m_stringClass)
                m_stringClass = cls;
            return cls;
        } catch (const IException& e) {
            failure = e;
        } catch (const std::exception& e) {
            // Whatever else reading throws (memory) counts as a failed attempt too.
            failure = IException(OvoError::CorruptClassFile, e.what());
        }
        if (failure.code() == ErrorCode::FileTooLarge) {
            // A new copy would be as large: the file is not fetched again.
            LOADER_LOG(LogLevel::Error,
                       "Couldn't load class file " << ref.name << " version " << version << ", Caught " << failure);
            removeClass(name);
            return nullptr;
        }
        LOADER_LOG(LogLevel::Error,
                   "Couldn't load corrupt class file " << ref.name << " version " << version << ", Caught " << failure);
        // The attempt count is tested first, so nothing is fetched after the last attempt. When a
        // fetch does succeed, the loop reads the file again under the same name and version.
        if (attempt >= Attempts || !IAssetDesc::fetchFile(ref)) {
            removeClass(name);
            return nullptr;
        }
        LOADER_LOG(LogLevel::Note, "Will attempt to read new class file " << ref.name << " version " << version);
    }
}

void JClassLoader::readClass(JClass& cls, const std::string& bytes, const ClassVersionList& versions)
{
    // Reading starts again at the first byte, so the signature and version are passed over once
    // more before the reserved word and the constant pool.
    MemStorage in(bytes, false);
    in.setCompact(true);
    in.setForeignByteOrder(false);
    if (in.readUInt32BE() != Magic)
        throw IException(OvoError::BadSignature, "Invalid Signature.");
    if (in.readUInt32BE() != FormatVersion)
        corrupt("Wrong class version");
    in.readUInt32BE(); // reserved
    // The pool comes first because this class, the super class, the fields and the methods are all
    // given as indexes into it.
    readConstants(cls, in);

    in.readCompactUInt(); // access flags
    auto* self = constantAt<JClassConst>(cls, in.readCompactUInt(), ConstTag::Class, "This class is no class constant");
    // The class takes the name held in its own constant, while its key in m_classes remains the
    // name that was asked for.
    cls.m_name = self->m_name;
    self->m_class = &cls;

    const std::uint32_t superIndex = in.readCompactUInt();
    if (superIndex != 0) {
        auto* super = constantAt<JClassConst>(cls, superIndex, ConstTag::Class, "Super class is no class constant");
        // In a newly read pool super->m_class is set only if the super index names the class's own
        // constant. The check below then refuses it, since this class is in m_reading. Otherwise
        // the super class is loaded here, because readFields needs its slot count and
        // buildMethodTable its method table.
        JClass* found = super->m_class ? super->m_class : LoadClassFile(super->m_name, versions);
        // A super chain that comes back to a class being read would make the class
        // its own ancestor.
        if (found && std::find(m_reading.begin(), m_reading.end(), found) != m_reading.end())
            found = nullptr;
        if (!found)
            throw IException(OvoError::SuperClassNotFound, "Super class not found: " + super->m_name.text());
        super->m_class = found;
        cls.m_super = found;
    }
    in.readCompactUInt(); // interface count
    readFields(cls, in);
    readMethods(cls, in);
    // Runs after readMethods, as the table holds plain pointers to the objects owned by m_methods.
    cls.buildMethodTable();
    in.readCompactUInt(); // attribute count
}

void JClassLoader::readConstants(JClass& cls, Storage& in)
{
    // Every entry takes a tag byte and at least one byte of payload.
    const std::uint32_t count = readCount(in, 2, "Constant count past the end of the file");
    cls.m_constants.reserve(std::max<std::uint32_t>(count, 1));
    // The null entry makes file indexes equal vector indexes. The count includes it: a count of 5
    // is followed by four constants, and counts 0 and 1 by none.
    cls.m_constants.emplace_back();
    for (std::uint32_t i = 1; i < count; ++i) {
        const int tag = static_cast<unsigned char>(in.readByte());
        switch (tag) {
        case ConstTag::Integer: {
            auto c = std::make_unique<JConstant>(tag);
            // Negative numbers arrive as their unsigned bit pattern: 0xFFFFFFFF becomes -1.
            c->m_int = static_cast<std::int32_t>(in.readCompactUInt());
            cls.m_constants.push_back(std::move(c));
            break;
        }
        case ConstTag::Float:
        // A float constant is held as a double too, so both tags share m_double.
        case ConstTag::Double: {
            auto c = std::make_unique<JConstant>(tag);
            in >> c->m_double;
            cls.m_constants.push_back(std::move(c));
            break;
        }
        case ConstTag::Long: {
            auto c = std::make_unique<JConstant>(tag);
            // The halves are read high word first, in separate statements that fix their order.
            // High 1 and low 2 give 0x100000002, and two words of 0xFFFFFFFF give -1.
            const std::uint64_t high = in.readCompactUInt();
            const std::uint64_t low = in.readCompactUInt();
            c->m_long = static_cast<std::int64_t>(high << 32 | low);
            cls.m_constants.push_back(std::move(c));
            break;
        }
        case ConstTag::Class: {
            auto c = std::make_unique<JClassConst>(tag);
            c->m_name = readAtom(in);
            cls.m_constants.push_back(std::move(c));
            break;
        }
        case ConstTag::String: {
            auto c = std::make_unique<JConstant>(tag);
            c->m_text = std::make_unique<TWString>();
            in >> *c->m_text;
            cls.m_constants.push_back(std::move(c));
            break;
        }
        case ConstTag::Field:
        case ConstTag::Method: {
            // The object's type has to follow the tag, because later code casts to JMethodConst on
            // the strength of the tag alone.
            std::unique_ptr<JMemberConst> c =
                tag == ConstTag::Method ? std::make_unique<JMethodConst>(tag) : std::make_unique<JMemberConst>(tag);
            c->m_member = readAtom(in);
            c->m_classIndex = in.readCompactUInt();
            c->m_signatureIndex = in.readCompactUInt();
            cls.m_constants.push_back(std::move(c));
            break;
        }
        default:
            corrupt("Constant tag outside 3 to 10");
        }
    }
    // References may point forwards: check them once the pool is complete.
    for (const auto& c : cls.m_constants) {
        if (!c || (c->m_tag != ConstTag::Field && c->m_tag != ConstTag::Method))
            continue;
        auto* member = static_cast<JMemberConst*>(c.get());
        // Class index 0 stands for the class being read; m_name then stays null and linkConstants
        // uses the class itself.
        if (member->m_classIndex != 0)
            member->m_name =
                constantAt<JClassConst>(cls, member->m_classIndex, ConstTag::Class, "Member of no class constant")
                    ->m_name;
        const JConstant* signature =
            constantAt<JConstant>(cls, member->m_signatureIndex, ConstTag::String, "Member signature is no string");
        member->m_signature = NameAtomTable::intern(*signature->m_text);
        const std::string_view text = member->m_signature.view();
        // This can only become true for fields, since a method descriptor has to begin with '(' to
        // get past the parse below.
        member->m_twoSlot = !text.empty() && (text[0] == 'D' || text[0] == 'J');
        if (c->m_tag == ConstTag::Method) {
            auto* method = static_cast<JMethodConst*>(member);
            if (!parseMethodDescriptor(text, method->m_descriptorSlots, method->m_resultSlots))
                corrupt("Method descriptor does not parse");
        }
    }
}

void JClassLoader::readFields(JClass& cls, Storage& in)
{
    // Flags, member index and type code: at least three bytes a field.
    const std::uint32_t count = readCount(in, 3, "Field count past the end of the file");
    // Instance slots continue where the super class stops, so inherited fields keep their slot
    // numbers in every subclass. With 3 inherited slots, fields of width 1 and 2 get slots 3 and
    // 4, and the class ends with 5 + 1 = 6. Static slots start from 0 in each class.
    std::uint32_t instanceSlots = cls.m_super ? cls.m_super->m_instanceSlots : 0;
    std::uint32_t staticSlots = 0;
    cls.m_fields.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        JField field;
        field.m_flags = static_cast<std::int32_t>(in.readCompactUInt());
        auto* member =
            constantAt<JMemberConst>(cls, in.readCompactUInt(), ConstTag::Field, "Field is no field reference");
        field.m_type = static_cast<unsigned char>(in.readByte());
        constexpr std::uint32_t ConstantValue = 0x80000 | 0x20 | 0x8;
        // All three bits must be set: flags 0x80028 announce a value, 0x80020 do not. The value is
        // read only to move the stream on and is then discarded, so each case must consume exactly
        // what its type occupies, or the next field would start at the wrong byte.
        if ((static_cast<std::uint32_t>(field.m_flags) & ConstantValue) == ConstantValue) {
            switch (field.m_type) {
            case JType::Float: {
                float ignored;
                in >> ignored;
                break;
            }
            case JType::Long:
                in.readCompactUInt();
                in.readCompactUInt();
                break;
            case JType::Double: {
                double ignored;
                in >> ignored;
                break;
            }
            default:
                in.readCompactInt();
                break;
            }
        }
        member->m_class = &cls;
        field.m_name = member->m_member;
        field.m_signature = member->m_signature;
        // A reference, so the addition below advances whichever of the two counters this field
        // belongs to.
        std::uint32_t& counter = field.isStatic() ? staticSlots : instanceSlots;
        field.m_slot = static_cast<std::int32_t>(counter);
        counter += static_cast<std::uint32_t>(JType::slotWidth(field.m_type));
        cls.m_fields.push_back(field);
    }
    // The static slots can be allocated only now, when the widths of all static fields have been
    // added up.
    if (staticSlots)
        cls.allocateStaticSlots(staticSlots);
    cls.m_instanceSlots = instanceSlots;
}

void JClassLoader::readMethods(JClass& cls, Storage& in)
{
    // Flags, member index, maxStack, maxLocals, argument slots, code length.
    const std::uint32_t count = readCount(in, 6, "Method count past the end of the file");
    cls.m_methods.reserve(count);
    static const NameAtom finalize = NameAtomTable::intern("finalize");
    for (std::uint32_t i = 0; i < count; ++i) {
        auto method = std::make_unique<JMethod>();
        method->m_flags = static_cast<std::int32_t>(in.readCompactUInt());
        auto* member =
            constantAt<JMethodConst>(cls, in.readCompactUInt(), ConstTag::Method, "Method is no method reference");
        member->m_class = &cls;
        method->m_name = member->m_member;
        method->m_signature = member->m_signature;
        method->m_class = &cls;
        // readSlots has refused larger values already, so the narrowing casts lose nothing.
        method->m_maxStack = static_cast<std::uint16_t>(readSlots(in, "maxStack above 65535"));
        method->m_maxLocals = static_cast<std::uint16_t>(readSlots(in, "maxLocals above 65535"));
        // For "(IJ)V" the descriptor gives 3 slots: a static method must state 3 and an instance
        // method 4, its receiver included.
        method->m_argSlots = static_cast<std::uint16_t>(readSlots(in, "Argument slots above 65535"));
        // The descriptor decides how many slots a caller pushes.
        if (method->m_argSlots != member->m_descriptorSlots + (method->isStatic() ? 0 : 1))
            corrupt("Argument slots differ from the method's descriptor");
        // The length is limited by the bytes left, which bounds the allocation below. Length 0 is
        // valid and leaves m_code null, as for a native method.
        const std::uint32_t length = readCount(in, 1, "Code past the end of the file");
        if (length) {
            method->m_code = std::make_unique<std::uint8_t[]>(length);
            in.read(method->m_code.get(), length);
            method->m_codeLength = length;
            // The rewrite comes before the check, so m_codeCheck is given the code after
            // CodeFixup. At that point the constants and fields of the class are in place, but
            // this method is not yet in m_methods and the method table is not built.
            method->m_reservedOpcodes = CodeFixup(method->m_code.get(), length);
            if (m_codeCheck)
                m_codeCheck(cls, *method);
        }
        // The name alone decides, whatever the signature. The flag marks the class that declares
        // the method; it is not copied from the super class.
        if (method->m_name == finalize)
            cls.m_flags |= ClassFlag::HasFinalizer;
        cls.m_methods.push_back(std::move(method));
    }
}

void JClassLoader::initClass(JClass* cls, const ClassVersionList& versions)
{
    if (!cls || (cls->m_flags & ClassFlag::Initialised))
        return;
    // Set before any of the work, since references may be circular. A pool usually names its own
    // class, and A may refer to B and B back to A; the second visit then returns at once and the
    // recursion ends.
    cls->m_flags |= ClassFlag::Initialised;
    initClass(cls->m_super, versions);
    // Linking also initialises the classes this one refers to, so apart from circular references
    // their static initialisers run before this class's own, which comes last.
    linkConstants(*cls, versions);

    const NameAtom clinit = NameAtomTable::intern("<clinit>");
    const bool hasOwn = std::any_of(cls->m_methods.begin(), cls->m_methods.end(),
                                    [clinit](const auto& m) { return m->m_name == clinit && m->isStatic(); });
    if (hasOwn && m_initializer)
        m_initializer(*cls);
}

void JClassLoader::linkConstants(JClass& cls, const ClassVersionList& versions)
{
    // Loading may add classes but never removes this one: indexes stay valid, and
    // the pool itself does not change.
    for (std::size_t i = 1; i < cls.m_constants.size(); ++i) {
        JConstant* c = cls.m_constants[i].get();
        if (c->m_tag != ConstTag::Class)
            continue;
        auto* ref = static_cast<JClassConst*>(c);
        // All class constants are resolved in a first pass, because a member may name a class
        // constant anywhere in the pool. A class that cannot be loaded leaves null here, and
        // initClass accepts that.
        ref->m_class = LoadClassFile(ref->m_name, versions);
        initClass(ref->m_class, versions);
    }
    for (std::size_t i = 1; i < cls.m_constants.size(); ++i) {
        JConstant* c = cls.m_constants[i].get();
        if (c->m_tag != ConstTag::Field && c->m_tag != ConstTag::Method)
            continue;
        auto* member = static_cast<JMemberConst*>(c);
        // The cast holds because readConstants has checked that a nonzero m_classIndex names a
        // class constant.
        JClass* target = member->m_classIndex == 0
            ? &cls
            : static_cast<JClassConst*>(cls.m_constants[member->m_classIndex].get())->m_class;
        // Stays -1 when the class is null or has no such member, which marks the reference as
        // unresolved.
        member->m_index = -1;
        if (c->m_tag == ConstTag::Field) {
            const JClass* holder = nullptr;
            const JField* field = target ? target->findFieldAndHolder(member->m_member, holder) : nullptr;
            if (field) {
                // Static slots live in the class that declares the field.
                member->m_class = const_cast<JClass*>(holder);
                member->m_index = field->m_slot;
            } else {
                member->m_class = target;
                logMissingField(member->m_member, target ? target->m_name : member->m_name);
            }
        } else {
            auto* method = static_cast<JMethodConst*>(member);
            // Unlike a field, a method keeps the class the reference names and not the one that
            // declares it: the index belongs to that class's table, and subclasses have the method
            // or their override at the same position.
            method->m_class = target;
            if (target) {
                method->m_index = target->findMethod(method->m_member, method->m_signature);
                if (method->m_index >= 0)
                    method->m_argSlots = target->m_methodTable[static_cast<std::size_t>(method->m_index)]->m_argSlots;
            }
        }
    }
}

void JClassLoader::loadCoreClasses()
{
    // Object may have come in already as a super class or with an array class:
    // String decides whether the core classes are in place.
    if (m_stringClass && (m_stringClass->m_flags & ClassFlag::Initialised))
        return;
    m_objectName = NameAtomTable::intern("ovo.lang.Object");
    m_stringName = NameAtomTable::intern("ovo.lang.String");
    m_integerName = NameAtomTable::intern("ovo.lang.Integer");
    m_booleanName = NameAtomTable::intern("ovo.lang.Boolean");
    m_characterName = NameAtomTable::intern("ovo.lang.Character");
    m_floatName = NameAtomTable::intern("ovo.lang.Float");
    // With an empty list versionOf answers 1 for each core class and for whatever they load.
    const ClassVersionList none;
    // Object comes in again as String's super class; its failure shows there.
    static_cast<void>(LoadClassFile(m_objectName, none));
    // Initialising String initialises Object first, as its super class. If String cannot be
    // loaded, initClass does nothing with the null, m_stringClass stays null and the next call
    // tries again.
    initClass(LoadClassFile(m_stringName, none), none);
}

void JClassLoader::markInUse(JClass* cls)
{
    // A work list: chains of super classes and references can be long.
    std::vector<JClass*> pending;
    auto push = [&pending](JClass* c) {
        // The flag doubles as the visited mark. It is set when a class is queued, so each class is
        // queued at most once and circular references come to an end. A flag left over from
        // earlier would hide everything behind that class, so the flags must be clear when marking
        // starts.
        if (c && !(c->m_flags & ClassFlag::InUse)) {
            c->m_flags |= ClassFlag::InUse;
            pending.push_back(c);
        }
    };
    push(cls);
    while (!pending.empty()) {
        JClass* c = pending.back();
        pending.pop_back();
        push(c->m_super);
        for (const auto& constant : c->m_constants)
            if (constant && constant->m_tag == ConstTag::Class)
                push(static_cast<JClassConst*>(constant.get())->m_class);
        // Members are followed as well as class constants, because a linked field points to the
        // class that declares it, which the pool need not name.
        for (const auto& constant : c->m_constants)
            if (constant && (constant->m_tag == ConstTag::Field || constant->m_tag == ConstTag::Method))
                push(static_cast<JMemberConst*>(constant.get())->m_class);
    }
}

std::size_t JClassLoader::dropUnusedClasses(const ObjectEntry* objects, std::uint32_t count)
{
    // Entries without data are skipped, so their classes are not kept for their sake. The two core
    // classes are roots of their own and survive even when no object exists.
    for (std::uint32_t h = 0; h < count; ++h)
        if (objects[h].data)
            markInUse(objects[h].cls);
    markInUse(m_stringClass);
    markInUse(m_objectClass);
    std::size_t dropped = 0;
    for (auto it = m_classes.begin(); it != m_classes.end();) {
        JClass* cls = it->second.get();
        if (cls->m_flags & ClassFlag::InUse) {
            // Clearing the mark on the survivors during the sweep leaves them ready for the next
            // call.
            cls->m_flags &= ~ClassFlag::InUse;
            ++it;
            continue;
        }
        TW_ASSERT(cls != m_objectClass && cls != m_stringClass);
        // Whatever a surviving class points to was marked along with it, so no survivor is left
        // with a pointer to an erased class. A JClass pointer held elsewhere does not keep its
        // class alive.
        it = m_classes.erase(it);
        ++dropped;
    }
    return dropped;
}

void JClassLoader::clear()
{
    // The interned names are kept; loadCoreClasses finds no String class afterwards and loads the
    // core classes anew.
    m_objectClass = nullptr;
    m_stringClass = nullptr;
    m_classes.clear();
}

} // namespace TW
