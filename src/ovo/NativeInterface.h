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
// back into the interpreter, whose lock it holds (the lock is recursive). Slots
// past the declared arguments read as zero. Strings are String handles; nodes
// travel as node handles (NodeHandles): nodeOf and valueOf convert, and a value
// that names no live node is no node.
//
// The binding builders of the script class library fill the map when the
// interface is made (NativeBindingTable.h); tests bind their own.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "ovo/JClass.h"
#include "ovo/JObject.h"
#include "ovo/NativeHandleTable.h"
#include "ovo/NativeSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace TW {

class Interpreter;
class ISceneGNode;
class ISceneRuntime;
class JMethod;
class JMethodConst;

class NativeInterface {
public:
    using NativeFunction =
        std::function<std::int32_t*(NativeInterface& natives, std::int32_t* args, ObjectEntry** objects)>;
    // Sends an e-mail for a script: two recipient texts, the subject and the body;
    // whether it went. The session services install it.
    using EmailSender = std::function<bool(const TWString& recipient, const TWString& recipient2,
                                           const TWString& subject, const TWString& body)>;
    // The thread policy e-mails are sent on, and the name of their work.
    static constexpr const char* EmailPolicy = "pool";
    static constexpr const char* EmailWorkName = "Email_sendMessageAsync";

    // Records the interpreter and runs the installed binding builders in order.
    explicit NativeInterface(Interpreter& interpreter);
    // Waits for an e-mail being sent on another thread; those still queued send nothing.
    ~NativeInterface();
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
    // Every bound "class.method" name, sorted.
    std::vector<TWString> boundNames() const;
    // The number of classes with bindings.
    std::size_t boundClassCount() const { return m_bindings.size(); }

    // Calls the function bound to the class the call names (not the receiver's) and
    // the method's name. Without one: logs the missing class or method and yields
    // what the method's descriptor returns, zeroed: nothing for void, two slots for
    // long and double, one otherwise.
    std::int32_t* CallNative(std::int32_t* args, NameAtom className, const JMethod& method, ObjectEntry** objects);
    // The same, the binding looked up through the reference's memory of it.
    std::int32_t* CallNative(std::int32_t* args, JMethodConst& ref, const JMethod& method, ObjectEntry** objects)
    {
        if (ref.m_nativeStamp == m_bindingStamp && ref.m_nativeMethod == &method &&
            ref.m_nativeClass == ref.m_class->m_name) [[likely]]
            return (*static_cast<const NativeFunction*>(ref.m_nativeFunction))(*this, args, objects);
        return callAndRemember(args, ref, method, objects);
    }

    // The runtime's developer-user test (false without a runtime).
    bool developerMode() const;

    // The ids of the system-side values scripts hold; emptied when the interpreter resets.
    NativeHandleTable& handles() { return m_handles; }
    // The seed of Sys.random and Sys.seedRandom.
    std::uint32_t& randomSeed() { return m_randomSeed; }
    // The generator state of ovo.lang.Math's rand and srand.
    RanGenerator& mathRandom() { return m_mathRandom; }

    // The name of the last node a node lookup native failed to find.
    TWString& missingNodeName() { return m_missingNodeName; }

    // ---- Nodes as script values
    // The live node a script value names, or null (0, a forged or a dead handle).
    static ISceneGNode* nodeOf(std::int32_t value);
    // The script value of a node (0 for none).
    static std::int32_t valueOf(ISceneGNode* node);
    // The node a joint native was handed, when it is a joint. Null when the value
    // names no node (which passes) or when the node is no joint, which is reported
    // as a script error; the native goes on either way.
    ISceneGNode* castNode(std::int32_t value);

    // ---- E-mail
    // Sends through the installed sender on this thread; false without one.
    bool sendEmail(TWString recipient, TWString recipient2, TWString subject, TWString body);
    // Hands sendEmail to a background work on EmailPolicy (the native does not wait).
    void sendEmailAsync(const TWString& recipient, const TWString& recipient2, const TWString& subject,
                        const TWString& body);
    // Returns the one installed before (install with ScopedInstall).
    static EmailSender setEmailSender(EmailSender sender);

private:
    struct Lifetime;

    // CallNative through the reference whose memory is stale: looked up, remembered, called.
    std::int32_t* callAndRemember(std::int32_t* args, JMethodConst& ref, const JMethod& method, ObjectEntry** objects);

    Interpreter& m_interpreter;
    ISceneRuntime* m_runtime = nullptr;
    // Each function at an address of its own for the interface's life: a call runs it
    // in place, and a native that rebinds itself while it runs replaces an entry here
    // while its own function moves to m_retired, untouched.
    std::unordered_map<NameAtom, std::unordered_map<NameAtom, std::unique_ptr<const NativeFunction>>> m_bindings;
    std::vector<std::unique_ptr<const NativeFunction>> m_retired;
    // Moves on at every binding, unique across interfaces: what a reference remembers
    // of another interface or of an older binding is never used.
    std::uint64_t m_bindingStamp = 0;
    TWString m_missingNodeName;
    NativeHandleTable m_handles;
    std::uint32_t m_randomSeed = 0;
    RanGenerator m_mathRandom;
    // Shared with the background works this interface queued.
    std::shared_ptr<Lifetime> m_lifetime;
};

} // namespace TW
