/*
 * Connects script native calls to bound functions and holds a few services those functions need.
 * Bindings live in a two-level map, class name then method name. A call first tries what its
 * method reference remembers. When the stamp, method or class no longer matches, callAndRemember
 * looks the function up and stores it in the reference, and an unbound name ends in CallNative,
 * which logs and returns zeros. Node conversion goes through NodeHandles, and e-mail through one
 * sender shared by the whole process. Queued sends share a Lifetime with their interface, so they
 * can tell when it is gone.
 */
#include "ovo/NativeInterface.h"

#include "foundation/AppLog.h"
#include "foundation/FuncHandle.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/NativeBindingTable.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace TW {

// What the background works of an interface check before they call into it: the
// interface lets go of it (under its lock) when it goes.
struct NativeInterface::Lifetime {
    std::mutex lock;
    // Read and written only under the lock. It goes false once, in the interface's destructor, and
    // is never set back.
    bool alive = true;
};

namespace {

struct EmailSenderSlot {
    std::mutex lock;
    NativeInterface::EmailSender sender;
};

EmailSenderSlot& emailSender()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static EmailSenderSlot slot;
    return slot;
}

} // namespace

NativeInterface::NativeInterface(Interpreter& interpreter)
    : m_interpreter(interpreter), m_lifetime(std::make_shared<Lifetime>())
{
    // Runs in the body because the builders call back into this object, whose members must all be
    // constructed by then.
    runNativeBindingBuilders(*this);
}

NativeInterface::~NativeInterface()
{
    // A background send holds this lock while it runs, so taking it here waits for that send to
    // finish. The interface must not be destroyed from inside such a send, because that thread
    // already holds the lock.
    std::lock_guard<std::mutex> hold(m_lifetime->lock);
    m_lifetime->alive = false;
}

void NativeInterface::setRuntime(ISceneRuntime* runtime)
{
    m_runtime = runtime;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

namespace {
std::atomic<std::uint64_t> bindingStamps{0};
} // namespace

void NativeInterface::bind(NameAtom className, NameAtom methodName, NativeFunction function)
{
    // A first binding finds the empty pointer that operator[] has just made. A replaced function
    // is retired by moving its pointer, so its address stays good for a call still running in it.
    auto& slot = m_bindings[className][methodName];
    if (slot)
        m_retired.push_back(std::move(slot));
    slot = std::make_unique<const NativeFunction>(std::move(function));
    // Makes every remembered lookup of this interface stale, including those of other names. The
    // next call through each reference looks its function up again.
    m_bindingStamp = ++bindingStamps;
}

std::int32_t* NativeInterface::callAndRemember(std::int32_t* args, JMethodConst& ref, const JMethod& method,
                                               ObjectEntry** objects)
{
    const NameAtom className = ref.m_class->m_name;
    const NativeFunction* bound = find(className, method.m_name);
    // A miss is not remembered, so a binding added later is found on the next call.
    if (!bound)
        return CallNative(args, className, method, objects);
    // Stored before the call because the native may bind functions itself. Storing afterwards
    // would pair the old function with the new stamp, and later calls would keep using it.
    ref.m_nativeFunction = bound;
    ref.m_nativeMethod = &method;
    ref.m_nativeClass = className;
    ref.m_nativeStamp = m_bindingStamp;
    return (*bound)(*this, args, objects);
}

const NativeInterface::NativeFunction* NativeInterface::find(NameAtom className, NameAtom methodName) const
{
    const auto cls = m_bindings.find(className);
    if (cls == m_bindings.end())
        return nullptr;
    const auto method = cls->second.find(methodName);
    return method == cls->second.end() ? nullptr : method->second.get();
}

std::vector<TWString> NativeInterface::boundNames() const
{
    std::vector<TWString> names;
    for (const auto& [cls, methods] : m_bindings)
        for (const auto& method : methods)
            names.push_back(cls.text() + "." + method.first.text());
    std::sort(names.begin(), names.end());
    return names;
}

std::int32_t* NativeInterface::CallNative(std::int32_t* args, NameAtom className, const JMethod& method,
                                          ObjectEntry** objects)
{
    // Looked up in two steps rather than through find, so that the log can tell a missing class
    // from a missing method.
    const auto cls = m_bindings.find(className);
    if (cls == m_bindings.end()) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "CallNative", "Class '" << className.text() << "' not found");
    } else if (const auto found = cls->second.find(method.m_name); found == cls->second.end()) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "CallNative",
               "Class '" << className.text() << "' does not have a method named '" << method.m_name.text() << "'");
    } else {
        return (*found->second)(*this, args, objects);
    }
    // What the descriptor returns, as zeros: a void native left in a loop must not
    // grow the operand stack, and a long or double takes both its slots.
    std::int32_t argSlots = 0, resultSlots = 1;
    // For a descriptor such as (I)J the result takes two slots: args[0] and args[1] become 0 and
    // args + 2 is returned. A descriptor that does not parse counts as one slot.
    if (!parseMethodDescriptor(method.m_signature.view(), argSlots, resultSlots))
        resultSlots = 1;
    for (std::int32_t i = 0; i < resultSlots; ++i)
        args[i] = 0;
    return args + resultSlots;
}

bool NativeInterface::developerMode() const
{
    return m_runtime && m_runtime->isDeveloperUser();
}

// ---- Nodes

ISceneGNode* NativeInterface::nodeOf(std::int32_t value)
{
    return NodeHandles::resolve(static_cast<std::uint32_t>(value));
}

std::int32_t NativeInterface::valueOf(ISceneGNode* node)
{
    return node ? static_cast<std::int32_t>(NodeHandles::handleOf(node)) : 0;
}

ISceneGNode* NativeInterface::castNode(std::int32_t value)
{
    ISceneGNode* node = nodeOf(value);
    if (!node)
        return nullptr;
    // Whatever the node's methods throw becomes a script error here and does not unwind into the
    // calling native.
    try {
        const ISceneGNodeClassDescription* d = node->GetClassDescription();
        void* joint = nullptr;
        // Either test is enough: a zero result from QueryInterface or the Joint category. The
        // description may be null, so it is checked before each use.
        if (node->QueryInterface(QueryKind::Joint, &joint) == 0 || (d && d->category() == NodeCategory::Joint))
            return node;
        m_interpreter.reportScriptError("Failed trying to cast node '" + node->name().text() + "' from " +
                                        TWString(d ? d->name() : "ISceneGNode") + " to required type");
    } catch (const IException& e) {
        m_interpreter.reportScriptError("Failed casting ptr to required type, is this even a node object? : " +
                                        e.message());
    } catch (...) {
        m_interpreter.reportScriptError("Failed casting ptr to required type, is this even a node object?");
    }
    return nullptr;
}

// ---- E-mail

NativeInterface::EmailSender NativeInterface::setEmailSender(EmailSender sender)
{
    EmailSenderSlot& slot = emailSender();
    std::lock_guard<std::mutex> hold(slot.lock);
    std::swap(slot.sender, sender);
    return sender;
}

bool NativeInterface::sendEmail(TWString recipient, TWString recipient2, TWString subject, TWString body)
{
    // The sender is copied under the lock and called outside it, so a slow send does not block
    // setEmailSender. A sender replaced meanwhile may therefore still finish this message.
    EmailSender sender;
    {
        EmailSenderSlot& slot = emailSender();
        std::lock_guard<std::mutex> hold(slot.lock);
        sender = slot.sender;
    }
    if (!sender) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "sendEmail", "No e-mail client: the message is not sent");
        return false;
    }
    return sender(recipient, recipient2, subject, body);
}

void NativeInterface::sendEmailAsync(const TWString& recipient, const TWString& recipient2, const TWString& subject,
                                     const TWString& body)
{
    using Send = FuncHandleMA4<NativeInterface, bool, TWString, TWString, TWString, TWString>;
    std::shared_ptr<Send> send =
        std::make_shared<Send>(this, &NativeInterface::sendEmail, recipient, recipient2, subject, body);
    std::shared_ptr<Lifetime> lifetime = m_lifetime;
    SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(EmailPolicy);
    if (!policy) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "sendEmailAsync", "No thread policy " << EmailPolicy);
        return;
    }
    // The work shares ownership of the Lifetime, so its lock outlives the interface. The lock is
    // held through invoke, not just for the check, since send points at this interface. Sends
    // queued by one interface therefore run one at a time, even on several threads.
    policy->queueWork(makeBackgroundWork(EmailWorkName, [send, lifetime] {
        std::lock_guard<std::mutex> hold(lifetime->lock);
        if (lifetime->alive)
            send->invoke();
    }));
}

} // namespace TW
