#pragma once
// What every family of natives shares: reading the call's slots and writing its
// result as the native calling convention lays them out, the system-side values
// scripts hold by id, and the native failure for what a native cannot work with.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "ovo/NativeInterface.h"
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

namespace TW {

class ISceneGNode;

// Thrown by a native that cannot go on; the interpreter turns it into the native
// failure of the call (code 0x2000, the class, method and missing node path).
struct NativeFailure : std::exception {
    const char* what() const noexcept override { return "native failure"; }
};

class NativeArgs {
public:
    NativeArgs(NativeInterface& natives, std::int32_t* args) : m_natives(natives), m_args(args) { }

    NativeInterface& natives() { return m_natives; }
    Interpreter& vm() { return m_natives.interpreter(); }
    NativeHandleTable& handles() { return m_natives.handles(); }

    // ---- Slots (index of the first slot of the argument)
    std::int32_t i(int slot) const { return m_args[slot]; }
    bool b(int slot) const { return m_args[slot] != 0; }
    float f(int slot) const;
    std::int64_t l(int slot) const;
    double d(int slot) const;
    // The text of a String argument ("" for null).
    TWString s(int slot) const;
    // The interned name of a String argument's text (the empty name for null), read
    // without a copy.
    NameAtom atom(int slot) const;
    // A String argument that must not be null.
    TWString needString(int slot) const;
    // An int[] or String[] argument; its element kind is checked (null: the failure).
    std::vector<std::int32_t> intArray(int slot) const;
    std::vector<TWString> stringArray(int slot) const;
    // The elements of an int[] argument, written in place (null: the failure).
    std::int32_t* intElements(int slot, std::uint32_t& length) const;
    // A node argument asked for the interface of the kind; the failure when the
    // value names no live node or one without it.
    ISceneGNode* node(int slot) const;
    // A node argument asked for an interface (a QueryKind); the failure when the
    // node does not give it.
    void* nodeAs(int slot, std::int32_t queryKind) const;
    // A node argument of the class T; the failure for a node of another class.
    template <class T>
    T& nodeOfClass(int slot) const
    {
        auto* n = dynamic_cast<T*>(node(slot));
        if (!n)
            fail();
        return *n;
    }

    // ---- Values held by id: the failure for 0, forged, stale, released or another kind
    IVariant& variant(int slot);
    VArray& array(int slot);
    VDictionary& dictionary(int slot);

    // ---- Results: each returns the new top
    std::int32_t* none() { return m_args; }
    std::int32_t* ret(std::int32_t value);
    std::int32_t* ret(bool value) { return ret(std::int32_t{value ? 1 : 0}); }
    std::int32_t* ret(float value);
    std::int32_t* ret(double value);
    std::int32_t* ret(std::int64_t value);
    std::int32_t* retString(const TWString& text);
    std::int32_t* retStrings(const std::vector<TWString>& texts);
    std::int32_t* retInts(const std::vector<std::int32_t>& values);

    // A new object of the class made without argument, then its fields set by name.
    std::int32_t newValueObject(NameAtom className) { return newObject(className, false, 0); }
    // A new object of the class (loaded first when no script has yet), built by its
    // "(I)V" constructor with the argument or its "(V)V" one; the failure without it.
    std::int32_t newObject(NameAtom className, bool withArgument, std::int32_t argument);
    // Loads and initialises the class when no script has yet.
    void loadClass(NameAtom className);

    [[noreturn]] static void fail() { throw NativeFailure{}; }

private:
    NativeInterface& m_natives;
    std::int32_t* m_args;
};

// The interned name of a text, kept for the process (class and field names of natives).
NameAtom nativeAtom(std::string_view text);

// Logs an informational line of a native (level 6, class "NI", method "s", category "interp").
void nativeInfo(const TWString& text);

// Binds a native written against NativeArgs.
template <class Fn>
NativeInterface::NativeFunction nativeFn(Fn fn)
{
    return [fn](NativeInterface& natives, std::int32_t* args, ObjectEntry**) {
        NativeArgs a(natives, args);
        return fn(a);
    };
}

} // namespace TW
