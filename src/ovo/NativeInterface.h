#pragma once
// The bridge from script native methods (flag 0x40, no code) to the system: a
// binding map from script class name and method name to a function, and the
// calling convention every native follows.
//
// A NativeFunction gets the first argument slot on the value stack (for an
// instance native slot 0 is the receiver's handle; then the arguments in order,
// longs and doubles two slots, low word first) and a pointer to the object-table
// pointer (read through it on every use: creating objects may move the table).
// It leaves a value result in slot 0 (and 1) and returns the slot pointer plus the
// value's size; a void native returns the slot pointer. The value stack never
// moves, so the slot pointer stays valid while the native creates objects or calls
// back into the interpreter, whose lock it holds (the lock is recursive). Strings
// are String handles; nodes travel as node handles (NodeHandles).
//
// The binding builders of the script class library fill the map; tests bind their own.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "ovo/JObject.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace TW {

class Interpreter;
class ISceneRuntime;
class JMethod;

class NativeInterface {
public:
    using NativeFunction =
        std::function<std::int32_t*(NativeInterface& natives, std::int32_t* args, ObjectEntry** objects)>;

    explicit NativeInterface(Interpreter& interpreter);
    NativeInterface(const NativeInterface&) = delete;
    NativeInterface& operator=(const NativeInterface&) = delete;

    // Records the runtime and seeds the C library's random numbers with the time.
    void setRuntime(ISceneRuntime* runtime);
    ISceneRuntime* runtime() const { return m_runtime; }
    Interpreter& interpreter() { return m_interpreter; }

    // Binds (or replaces) the function of a class's method name; signatures are not
    // part of the key, so overloads share it.
    void bind(NameAtom className, NameAtom methodName, NativeFunction function);
    const NativeFunction* find(NameAtom className, NameAtom methodName) const;

    // Calls the function bound to the class the call names (not the receiver's) and
    // the method's name. Without one: logs the missing class or method, writes 0
    // into slot 0 and returns the slot pointer plus one.
    std::int32_t* CallNative(std::int32_t* args, NameAtom className, const JMethod& method, ObjectEntry** objects);

    // The runtime's developer-user test (false without a runtime).
    bool developerMode() const;

    // The name of the last node a node lookup native failed to find.
    TWString& missingNodeName() { return m_missingNodeName; }

private:
    Interpreter& m_interpreter;
    ISceneRuntime* m_runtime = nullptr;
    std::unordered_map<NameAtom, std::unordered_map<NameAtom, NativeFunction>> m_bindings;
    TWString m_missingNodeName;
};

} // namespace TW
