/*
 * Searches a loaded class's fields, methods and constructors, builds its method table and measures
 * method descriptors. Field lookups and the subclass test walk the m_super chain, while findMethod
 * looks only in m_methodTable, which buildMethodTable has already filled with the inherited
 * entries. The super class's table must therefore be complete before a subclass builds its own.
 */
#include "ovo/JClass.h"

#include "foundation/AppLog.h"

namespace TW {

JClass::JClass(NameAtom name) : m_name(name) { }

JClass::~JClass() = default;

void JClass::clearContents()
{
    allocateSlots(0);
    m_flags = 0;
    m_instanceSlots = 0;
    m_fields.clear();
    m_methods.clear();
    m_methodTable.clear();
    m_super = nullptr;
    m_constants.clear();
    m_sharingConstants.clear();
    m_constructorsFound = false;
    m_constructors[0] = m_constructors[1] = nullptr;
}

JMethod* JClass::findConstructor(bool withIntArgument)
{
    const NameAtom init = NameAtomTable::intern("<init>");
    const NameAtom signatures[2] = {NameAtomTable::intern("(V)V"), NameAtomTable::intern("(I)V")};
    // Both signatures are looked up in one go, in the index order constructor() uses. A missing
    // one stays null and that answer is cached too, until clearContents, so m_methods must be
    // complete by the first call.
    for (int i = 0; i < 2; ++i)
        for (const auto& m : m_methods)
            if (m->m_name == init && m->m_signature == signatures[i]) {
                m_constructors[i] = m.get();
                break;
            }
    m_constructorsFound = true;
    return m_constructors[withIntArgument ? 1 : 0];
}

const JField* JClass::findFieldAndHolder(NameAtom name, const JClass*& holder) const
{
    // The nearest class wins: a field declared here hides one of the same name in a super class.
    for (const JClass* c = this; c; c = c->m_super)
        for (const JField& f : c->m_fields)
            if (f.m_name == name) {
                holder = c;
                return &f;
            }
    holder = nullptr;
    return nullptr;
}

const JField* JClass::findField(NameAtom name, bool searchSupers) const
{
    if (searchSupers) {
        const JClass* holder = nullptr;
        return findFieldAndHolder(name, holder);
    }
    for (const JField& f : m_fields)
        if (f.m_name == name)
            return &f;
    return nullptr;
}

std::int32_t JClass::GetFieldOffset(NameAtom name, bool searchSupers) const
{
    if (const JField* f = findField(name, searchSupers))
        return f->m_slot;
    TW_LOG(LogLevel::Error, "Script", "JClass", "GetFieldOffset",
           "Requested FIELD not found: '" << name.text() << "' in class=" << m_name.text());
    return -1;
}

std::int32_t JClass::findMethod(NameAtom name, NameAtom signature) const
{
    for (std::size_t i = 0; i < m_methodTable.size(); ++i)
        if (m_methodTable[i]->m_name == name && m_methodTable[i]->m_signature == signature)
            return static_cast<std::int32_t>(i);
    return -1;
}

void JClass::buildMethodTable()
{
    m_methodTable.clear();
    // Starting from a copy keeps every inherited method at its super class index. If the super has
    // [a, b] and this class declares b and c, the table becomes [a, own b, c], so an index
    // resolved against the super class still selects the right entry here.
    if (m_super)
        m_methodTable = m_super->m_methodTable;
    for (const auto& m : m_methods) {
        bool replaced = false;
        for (JMethod*& entry : m_methodTable)
            if (entry->m_name == m->m_name && entry->m_signature == m->m_signature) {
                entry = m.get();
                replaced = true;
                break;
            }
        if (!replaced)
            m_methodTable.push_back(m.get());
    }
}

bool JClass::isSubclassOf(const JClass* other) const
{
    for (const JClass* c = this; c; c = c->m_super)
        if (c == other)
            return true;
    return false;
}

namespace {

// One field type at text[i]; moves i past it. -1 when it does not parse.
std::int32_t typeSlots(std::string_view text, std::size_t& i, bool voidAllowed)
{
    if (i >= text.size())
        return -1;
    switch (text[i]) {
    case 'B':
    case 'C':
    case 'F':
    case 'I':
    case 'S':
    case 'Z':
        ++i;
        return 1;
    case 'D':
    case 'J':
        ++i;
        return 2;
    case 'V':
        ++i;
        return voidAllowed ? 0 : -1;
    case 'L': {
        const std::size_t end = text.find(';', i);
        // "L;" carries no class name and is refused like a missing semicolon.
        if (end == std::string_view::npos || end == i + 1)
            return -1;
        i = end + 1;
        return 1;
    }
    case '[':
        // The loop takes all the brackets, so the call below recurses only once. An array is one
        // reference slot whatever it holds: "[[D" gives 1, while "[V" fails.
        while (i < text.size() && text[i] == '[')
            ++i;
        return typeSlots(text, i, false) < 0 ? -1 : 1;
    default:
        return -1;
    }
}

} // namespace

bool parseMethodDescriptor(std::string_view descriptor, std::int32_t& argSlots, std::int32_t& resultSlots)
{
    if (descriptor.empty() || descriptor[0] != '(')
        return false;
    std::size_t i = 1;
    std::int32_t slots = 0;
    // For "(IJ[D)V" the arguments add 1, 2 and 1, giving 4 slots, and the result takes 0.
    while (i < descriptor.size() && descriptor[i] != ')') {
        const std::int32_t n = typeSlots(descriptor, i, true);
        if (n < 0 || slots > 255)
            return false;
        slots += n;
    }
    if (i >= descriptor.size())
        return false;
    ++i;
    const std::int32_t result = typeSlots(descriptor, i, true);
    // Text left over after the result type makes the descriptor invalid. The outputs are written
    // only on success.
    if (result < 0 || i != descriptor.size())
        return false;
    argSlots = slots;
    resultSlots = result;
    return true;
}

} // namespace TW
