#pragma once
// Loaded Ovo classes: the class with its fields, methods, virtual-dispatch table,
// static slots and constant pool, and the records those are made of. The class
// loader fills them; the execution loop reads them on every field access and
// call. Names are atoms and compare by pointer.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "ovo/JObject.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace TW {

namespace ClassFlag {
constexpr std::uint32_t Initialised = 0x2;
constexpr std::uint32_t InUse = 0x4; // mark of class dropping
constexpr std::uint32_t HasFinalizer = 0x8;
constexpr std::uint32_t Array = 0x10;
} // namespace ClassFlag

namespace MemberFlag {
constexpr std::int32_t Static = 0x8;
constexpr std::int32_t Native = 0x40;
// Field flags exactly equal to these mark fields exposed to the scene.
constexpr std::int32_t Extern = 0x4001;
constexpr std::int32_t ExternSecond = 0x4021;
} // namespace MemberFlag

// Constant-pool tags, as in the class file.
namespace ConstTag {
constexpr int Integer = 3;
constexpr int Float = 4;
constexpr int Long = 5;
constexpr int Double = 6;
constexpr int Class = 7;
constexpr int String = 8;
constexpr int Field = 9;
constexpr int Method = 10;
} // namespace ConstTag

class JClass;
class JMethod;

class JConstant {
public:
    explicit JConstant(int tag) : m_tag(tag), m_long(0) { }
    virtual ~JConstant() = default;
    JConstant(const JConstant&) = delete;
    JConstant& operator=(const JConstant&) = delete;

    int m_tag;
    union {
        std::int32_t m_int; // 3
        std::int64_t m_long; // 5
        double m_double; // 4 and 6
    };
    std::unique_ptr<TWString> m_text; // 8
    // A string constant's char array, shared by the Strings its ldc made since the
    // last collection that found one of them alive (0: none yet). The text is never
    // written through a String, so each ldc makes only the String object.
    std::uint32_t m_sharedChars = 0;
};

class JClassConst : public JConstant {
public:
    using JConstant::JConstant;

    NameAtom m_name;
    // Null until linked, and when the class cannot be loaded. For a member
    // reference: the class that holds the member.
    JClass* m_class = nullptr;
};

class JMemberConst : public JClassConst {
public:
    using JClassConst::JClassConst;

    NameAtom m_member;
    // The class constant the reference names (0: the class itself).
    std::uint32_t m_classIndex = 0;
    // After linking: the field's slot or the method's table index; -1 unresolved.
    std::int32_t m_index = -1;
    // The index of the string constant holding the descriptor.
    std::uint32_t m_signatureIndex = 0;
    NameAtom m_signature;
    // The descriptor begins with 'D' or 'J'.
    bool m_twoSlot = false;
};

class JMethodConst : public JMemberConst {
public:
    using JMemberConst::JMemberConst;

    // The argument slots of the resolved method (receiver included).
    std::int32_t m_argSlots = 0;
    // From the descriptor: argument slots without a receiver, and the result's.
    std::int32_t m_descriptorSlots = 0;
    std::int32_t m_resultSlots = 0;
    // The native interface's last answer for a native called through this reference:
    // the bound function, good while the method, class name and binding stamp match.
    const void* m_nativeFunction = nullptr;
    const JMethod* m_nativeMethod = nullptr;
    NameAtom m_nativeClass;
    std::uint64_t m_nativeStamp = 0;
};

struct JField {
    std::int32_t m_flags = 0;
    int m_type = 0;
    // In the object's slots, or the class's static slots for a static field.
    std::int32_t m_slot = 0;
    NameAtom m_name;
    NameAtom m_signature;

    bool isStatic() const { return m_flags & MemberFlag::Static; }
};

class JMethod {
public:
    NameAtom m_name;
    NameAtom m_signature;
    JClass* m_class = nullptr;
    std::uint16_t m_maxLocals = 0;
    std::uint16_t m_maxStack = 0;
    std::uint16_t m_argSlots = 0; // the receiver included
    std::int32_t m_flags = 0;
    // Rewritten code; none for natives and methods without code.
    std::unique_ptr<std::uint8_t[]> m_code;
    std::uint32_t m_codeLength = 0;
    // Opcodes of the file that the loader's rewrite replaced, to name them when reached.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> m_reservedOpcodes;
    // Why the code must not run, found when it was loaded; empty when it may.
    TWString m_invalid;

    bool isStatic() const { return m_flags & MemberFlag::Static; }
    bool isNative() const { return m_flags & MemberFlag::Native; }

    // What the interpreter found out about a constructor once its call was linked: 1
    // when it only calls a super constructor that does nothing, 0 when it does more,
    // -1 not yet known. When 1: the frames running the two would take (1 or 2) and
    // the value stack they would need above where they begin.
    std::int8_t m_emptyChain = -1;
    std::uint8_t m_emptyFrames = 0;
    std::uint32_t m_emptyRoom = 0;
    // Whether the method only returns a field of its first argument (aload_0,
    // getfield, a return of the field's width): the width returned (1 or 2), 0 when
    // it does something else, -1 not yet known; the getfield's constant.
    std::int8_t m_getterWidth = -1;
    const JMemberConst* m_getterField = nullptr;
};

class JClass : public JObject {
public:
    explicit JClass(NameAtom name);
    ~JClass();

    // Back to the empty class of that name (a new attempt at reading it).
    void clearContents();

    // The slot of the first field of that name here and, when asked, in the super
    // classes; -1 and a logged line when there is none.
    std::int32_t GetFieldOffset(NameAtom name, bool searchSupers) const;
    // The same without the log line.
    const JField* findField(NameAtom name, bool searchSupers) const;
    // The field and the class that declares it.
    const JField* findFieldAndHolder(NameAtom name, const JClass*& holder) const;
    // The index in the method table of the first method with both atoms; -1.
    std::int32_t findMethod(NameAtom name, NameAtom signature) const;
    // The super class's table, each own method replacing the entry with its name
    // and signature or appended.
    void buildMethodTable();
    // This class or one of its super classes is other.
    bool isSubclassOf(const JClass* other) const;

    // Static slots (the inherited slot array).
    void allocateStaticSlots(std::uint32_t count) { allocateSlots(count); }
    std::uint32_t staticSlotCount() const { return slotCount(); }
    bool isArrayClass() const { return m_flags & ClassFlag::Array; }
    // The constructor "<init>" "(I)V" or "(V)V" (the first of the name and
    // signature), null when there is none; looked up once.
    JMethod* constructor(bool withIntArgument)
    {
        return m_constructorsFound ? m_constructors[withIntArgument ? 1 : 0] : findConstructor(withIntArgument);
    }

    std::uint32_t m_flags = 0;
    NameAtom m_name;
    std::uint32_t m_instanceSlots = 0;
    std::vector<JField> m_fields;
    std::vector<std::unique_ptr<JMethod>> m_methods;
    std::vector<JMethod*> m_methodTable;
    JClass* m_super = nullptr;
    // Entry 0 is null.
    std::vector<std::unique_ptr<JConstant>> m_constants;
    // The string constants whose m_sharedChars is set, for the collector to clear.
    std::vector<JConstant*> m_sharingConstants;

private:
    JMethod* findConstructor(bool withIntArgument);

    bool m_constructorsFound = false;
    JMethod* m_constructors[2] = {};
};

// Argument slots of a method descriptor "(...)R", the receiver not counted (longs
// and doubles two; a 'V' among the arguments counts nothing), and the result's
// slots; false for a descriptor that does not parse.
bool parseMethodDescriptor(std::string_view descriptor, std::int32_t& argSlots, std::int32_t& resultSlots);

} // namespace TW
