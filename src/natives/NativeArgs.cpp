/*
 * Reads a script call's arguments straight out of its 32-bit slots and writes the result back over
 * the same slots, starting at slot 0. Because the result overwrites the first argument, a native
 * has to read what it still needs before it calls one of the ret methods. Those methods hand back
 * the new top, one slot up for an int, float or handle and two for a long or double. A handle that
 * does not resolve to the wanted array, node or held value ends in fail(), whose exception leaves
 * the native at once.
 */
#include "natives/NativeArgs.h"

#include "foundation/AppLog.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/JObject.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"

#include <cstring>

namespace TW {

namespace {

// The array a handle names with its element kind, or the failure.
JArray* nativeArrayArg(Interpreter& vm, std::int32_t handle, int elementType)
{
    const ObjectEntry* e = vm.entryOf(handle);
    if (!e || !e->data || !e->data->isArray())
        NativeArgs::fail();
    auto* array = static_cast<JArray*>(e->data);
    // The callers copy or index four bytes per element, so the size is checked as well as the
    // kind; elements of a reference array are handles and have that width too.
    if (array->elementType() != elementType || array->elementSize() != 4)
        NativeArgs::fail();
    return array;
}

} // namespace

float NativeArgs::f(int slot) const
{
    float v;
    // The slot holds the bits of the float, not a converted number: 0x3F800000 reads as 1.0.
    std::memcpy(&v, &m_args[slot], 4);
    return v;
}

std::int64_t NativeArgs::l(int slot) const
{
    std::int64_t v;
    // A long spans this slot and the next, so an argument after a long in slot 0 is read from slot
    // 2. The copy also avoids an 8-byte read from an address aligned only for four.
    std::memcpy(&v, &m_args[slot], 8);
    return v;
}

double NativeArgs::d(int slot) const
{
    double v;
    std::memcpy(&v, &m_args[slot], 8);
    return v;
}

TWString NativeArgs::s(int slot) const
{
    return m_natives.interpreter().stringText(m_args[slot]);
}

NameAtom NativeArgs::atom(int slot) const
{
    return NameAtomTable::intern(m_natives.interpreter().stringBytes(m_args[slot]));
}

TWString NativeArgs::needString(int slot) const
{
    // Both a null handle and one without an entry fail here, whereas s() passes either on to
    // stringText.
    if (m_args[slot] == 0 || !m_natives.interpreter().entryOf(m_args[slot]))
        fail();
    return s(slot);
}

std::vector<std::int32_t> NativeArgs::intArray(int slot) const
{
    JArray* a = nativeArrayArg(m_natives.interpreter(), m_args[slot], JType::Int);
    std::vector<std::int32_t> out(a->length());
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!out.empty())
        std::memcpy(out.data(), a->bytes(), out.size() * 4);
    return out;
}

std::int32_t* NativeArgs::intElements(int slot, std::uint32_t& length) const
{
    JArray* a = nativeArrayArg(m_natives.interpreter(), m_args[slot], JType::Int);
    length = a->length();
    // Points into the array's own storage, so writes reach the script's array directly; length
    // counts elements, not bytes.
    return reinterpret_cast<std::int32_t*>(a->bytes());
}

std::vector<TWString> NativeArgs::stringArray(int slot) const
{
    Interpreter& vm = m_natives.interpreter();
    JArray* a = nativeArrayArg(vm, m_args[slot], JType::Reference);
    // The handles are copied out first, so the loop below no longer depends on the array's storage
    // while it fetches texts.
    std::vector<std::int32_t> handles(a->length());
    if (!handles.empty())
        std::memcpy(handles.data(), a->bytes(), handles.size() * 4);
    std::vector<TWString> out;
    out.reserve(handles.size());
    for (const std::int32_t h : handles)
        out.push_back(vm.stringText(h));
    return out;
}

ISceneGNode* NativeArgs::node(int slot) const
{
    ISceneGNode* n = NativeInterface::nodeOf(m_args[slot]);
    if (!n)
        fail();
    return n;
}

void* NativeArgs::nodeAs(int slot, std::int32_t queryKind) const
{
    void* out = nullptr;
    // A result of 0 means success, but the pointer must be set too. A dead node has already failed
    // inside node().
    if (node(slot)->QueryInterface(queryKind, &out) != 0 || !out)
        fail();
    return out;
}

IVariant& NativeArgs::variant(int slot)
{
    IVariant* v = handles().variant(m_args[slot]);
    if (!v)
        fail();
    return *v;
}

VArray& NativeArgs::array(int slot)
{
    VArray* a = handles().array(m_args[slot]);
    if (!a)
        fail();
    return *a;
}

VDictionary& NativeArgs::dictionary(int slot)
{
    VDictionary* d = handles().dictionary(m_args[slot]);
    if (!d)
        fail();
    return *d;
}

std::int32_t* NativeArgs::ret(std::int32_t value)
{
    m_args[0] = value;
    return m_args + 1;
}

std::int32_t* NativeArgs::ret(float value)
{
    std::memcpy(&m_args[0], &value, 4);
    return m_args + 1;
}

std::int32_t* NativeArgs::ret(double value)
{
    std::memcpy(&m_args[0], &value, 8);
    return m_args + 2;
}

std::int32_t* NativeArgs::ret(std::int64_t value)
{
    // The eight bytes fill slots 0 and 1, hence a top of two slots up.
    std::memcpy(&m_args[0], &value, 8);
    return m_args + 2;
}

std::int32_t* NativeArgs::retString(const TWString& text)
{
    return ret(vm().newString(text));
}

std::int32_t* NativeArgs::retStrings(const std::vector<TWString>& texts)
{
    Interpreter& v = vm();
    const std::int32_t array = v.newObjectArray(static_cast<std::int32_t>(texts.size()), nativeAtom("ovo.lang.String"));
    // The result slot holds the array while the strings are made, so a collection keeps it.
    m_args[0] = array;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::int32_t h = v.newString(texts[i]);
        // Making a string can trigger a collection, so the array is looked up again in each round
        // instead of keeping a pointer to it. Handle i goes to byte 4 * i, so the third string
        // lands at byte 8.
        const ObjectEntry* e = v.entryOf(array);
        if (!e || !e->data || !e->data->isArray())
            fail();
        auto* a = static_cast<JArray*>(e->data);
        std::memcpy(a->bytes() + 4 * i, &h, 4);
    }
    return m_args + 1;
}

std::int32_t* NativeArgs::retInts(const std::vector<std::int32_t>& values)
{
    Interpreter& v = vm();
    const std::int32_t array = v.newArray(static_cast<std::int32_t>(values.size()), JType::Int);
    auto* a = static_cast<JArray*>(v.entryOf(array)->data);
    if (!values.empty())
        std::memcpy(a->bytes(), values.data(), values.size() * 4);
    // Nothing is allocated between making the array and this store, so unlike in retStrings the
    // handle need not be parked in slot 0 earlier.
    return ret(array);
}

void NativeArgs::loadClass(NameAtom className)
{
    Interpreter& v = vm();
    // A class that does not load is passed over without a failure; newObject relies on its own
    // check for a zero handle.
    if (JClass* cls = v.loader().LoadClassFile(className, {}))
        v.loader().initClass(cls, {});
}

std::int32_t NativeArgs::newObject(NameAtom className, bool withArgument, std::int32_t argument)
{
    loadClass(className);
    Interpreter& v = vm();
    const std::int32_t h = v.newObject(className, withArgument, argument);
    if (h == 0)
        fail();
    return h;
}

NameAtom nativeAtom(std::string_view text)
{
    return NameAtomTable::intern(text);
}

void nativeInfo(const TWString& text)
{
    // Counted before the level is tested, so the count includes lines that are not written.
    AppLog::countLevel(LogLevel::Info);
    if (AppLog::levelEnabled(LogLevel::Info))
        AppLog::log("NI", "s", text, "interp", LogLevel::Info, "NativeInterface.cpp", "0");
}

} // namespace TW
