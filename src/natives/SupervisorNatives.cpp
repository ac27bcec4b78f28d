/*
 * Binds the methods of two script classes to the Supervisor of one user. In most natives, slot 0
 * holds a user oid that is turned into a counted CSupervisor, and the later slots feed a single
 * operation on it. Small natives are lambdas wrapped by onSupervisor, onEvaluator or
 * textOfSupervisor, which do that lookup and shape the answer; longer ones are free functions
 * handed to nativeFn. Script objects are 32-bit values resolved through the interpreter, so a
 * native that builds an object puts it in the result slot before it allocates anything more.
 */
#include "natives/SupervisorNatives.h"

#include "activity/AActivityDefinition.h"
#include "assets/KeyAssetFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "natives/DataNatives.h"
#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"
#include "runtime/IRuntime.h"
#include "services/IAdmin.h"
#include "supervisor/SuperLog.h"
#include "supervisor/Supervisor.h"
#include "supervisor/UserStatus.h"

#include <cstring>
#include <memory>

namespace TW {

namespace {

// The oid takes slot 0, so a native that starts here finds the script's own arguments from slot 1
// on. Natives that use the Supervisor more than once keep the counted pointer in a local, which
// holds their reference for the whole call.
CountedPointer<CSupervisor> supervisorArg(NativeArgs& a)
{
    // Made for any oid; -1 and a shut-down process throw, which fails the native.
    return CSupervisor::GetSupervisor(a.i(0));
}

// The name a definition gives the node, the node's own without one.
TWString definitionNameOf(const CountedPointer<AGNode>& node)
{
    // A null node gives an empty text, so GetCurrentActivityName can pass on whatever
    // GetCurrentActivity returns without a test.
    if (!node)
        return TWString();
    const auto* activity = dynamic_cast<const AActivityDefinition*>(node.get());
    return activity ? activity->GetDefinitionName() : node->GetName();
}

// Pauses the runtime, without the pause display, while it lives.
class RuntimeHold {
public:
    // m_held keeps the answer of Pause, and the destructor resumes only if that pause was granted.
    // With no runtime it stays false and the hold does nothing.
    RuntimeHold() : m_runtime(theRuntime()) { m_held = m_runtime && m_runtime->Pause(false); }
    ~RuntimeHold()
    {
        if (m_held)
            m_runtime->Resume();
    }
    // A copy would call Resume a second time for a single Pause, so copying is ruled out.
    RuntimeHold(const RuntimeHold&) = delete;
    RuntimeHold& operator=(const RuntimeHold&) = delete;

private:
    // Borrowed, not owned: the runtime has to outlive the hold.
    IRuntime* m_runtime;
    bool m_held = false;
};

// A new String array in an object's field, filled one string at a time: the object
// (in the result slot) holds the array while the strings are made.
void setStringArrayField(Interpreter& vm, std::int32_t object, const char* field, const std::vector<TWString>& texts)
{
    // The array gets its full length at once and is stored in the field before the first string is
    // made. Doing it the other way round would leave the array held by nothing while newString
    // allocates.
    const std::int32_t array = vm.newObjectArray(static_cast<std::int32_t>(texts.size()), nativeAtom("ovo.lang.String"));
    if (!setObjectField(vm, object, nativeAtom(field), array))
        NativeArgs::fail();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::int32_t s = vm.newString(texts[i]);
        // The entry is looked up again after each newString, so no pointer into the array's
        // storage is kept across an allocation.
        const ObjectEntry* e = vm.entryOf(array);
        if (!e || !e->data || !e->data->isArray())
            NativeArgs::fail();
        // Elements are 4-byte object values laid end to end: the third string, i = 2, goes to byte
        // 8.
        std::memcpy(static_cast<JArray*>(e->data)->bytes() + 4 * i, &s, 4);
    }
}

// The Supervisor fills plain C++ vectors first, and script objects are made only afterwards. When
// GetStartPoints answers anything but 0, just m_deferred is set and the three array fields stay as
// the new object has them.
std::int32_t* supervisorGetStartPoints(NativeArgs& a)
{
    const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
    const bool includeHidden = a.b(2);
    std::vector<TWString> startPoints, graphs, hidden;
    const std::int32_t deferred = supervisor->GetStartPoints(a.s(1), startPoints, graphs, hidden, includeHidden);
    const std::int32_t object = a.newObject(nativeAtom("com.tarnwick.SuperStartPoints"), true, 0);
    // Placing the object in the result slot here, before the arrays are allocated, is what keeps
    // it held. The returned pointer is saved and answered at the end.
    std::int32_t* top = a.ret(object);
    Interpreter& vm = a.vm();
    setObjectField(vm, object, nativeAtom("m_deferred"), deferred);
    if (deferred == 0) {
        setStringArrayField(vm, object, "m_startPoints", startPoints);
        setStringArrayField(vm, object, "m_graphs", graphs);
        // Without includeHidden the field gets an array of length 0, so a script finds an array
        // there whenever m_deferred is 0.
        setStringArrayField(vm, object, "m_activities", includeHidden ? hidden : std::vector<TWString>{});
    }
    return top;
}

// An IException from the login service becomes the answer -1 and a warning in the log, so the
// script goes on. Exceptions of other types are not caught here.
std::int32_t* supervisorGetLoggedInOid(NativeArgs& a)
{
    try {
        return a.ret(IAdmin::instance().getLoginInfo().number);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Interpreter", "NativeInterface", "Supervisor_getLoggedInOid", "Caught " << e);
        return a.ret(std::int32_t{-1});
    }
}

std::int32_t* supervisorLogAssessment(NativeArgs& a)
{
    const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
    // The flag in slot 2 picks the event number, 19 for true and 20 for false. The event is logged
    // first and whether or not there is an evaluator; the prediction check follows only with one.
    ISuperLog::Log(makeCounted<SuperLogEvent>(a.s(1), a.b(2) ? 19 : 20));
    if (const std::shared_ptr<ISupervisorEvaluator> evaluator = supervisor->getEvaluator())
        evaluator->RequestPredictionCheck();
    return a.none();
}

// Answers 0 both for a key that is not found and for a stored null, so a script cannot tell these
// two apart.
std::int32_t* supervisorGetRuntimeContext(NativeArgs& a)
{
    IVariant value;
    if (!supervisorArg(a)->getRuntimeContext(a.s(1), value) || value.isNull())
        return a.ret(std::int32_t{0});
    // The handle table takes ownership of a heap copy, so the handle does not depend on the local
    // value that ends with this call.
    return a.ret(a.handles().addVariant(std::make_unique<IVariant>(value)));
}

std::int32_t* supervisorMergeRuntimeContext(NativeArgs& a)
{
    const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
    // A null value answers false and leaves the context untouched. The Supervisor is resolved
    // before this test, so a bad oid fails the native even then.
    if (a.i(2) == 0)
        return a.ret(false);
    const IVariant value = a.variant(2);
    return a.ret(supervisor->setRuntimeContextValue(a.s(1), value, a.b(3)));
}

// Natives that call one operation of the Supervisor and answer nothing.
template <class Fn>
NativeInterface::NativeFunction onSupervisor(Fn fn)
{
    // The callable is captured by value because the native outlives this function: it is kept in
    // the binding table and run on later calls.
    return nativeFn([fn](NativeArgs& a) {
        const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
        fn(a, *supervisor);
        return a.none();
    });
}

// The same with the Supervisor's evaluator, when it has one or can make one.
template <class Fn>
NativeInterface::NativeFunction onEvaluator(Fn fn)
{
    // With no evaluator the callable is skipped and the native still ends normally, so the script
    // sees no difference.
    return onSupervisor([fn](NativeArgs& a, CSupervisor& s) {
        if (const std::shared_ptr<ISupervisorEvaluator> evaluator = s.getEvaluator())
            fn(a, *evaluator);
    });
}

// For natives that answer a text: the callable returns a TWString and retString makes the script
// string from it. Callables here use an empty text for "no such activity".
template <class Fn>
NativeInterface::NativeFunction textOfSupervisor(Fn fn)
{
    return nativeFn([fn](NativeArgs& a) {
        const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
        return a.retString(fn(a, *supervisor));
    });
}

} // namespace

void bindSupervisorNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Supervisor";
    t.bind(c, "CompleteCurrentActivity",
           onSupervisor([](NativeArgs& a, CSupervisor& s) { s.NI_CompleteCurrentActivity(a.b(1)); }));
    t.bind(c, "RunDefaultActivity", onSupervisor([](NativeArgs&, CSupervisor& s) { s.NI_RunDefaultActivity(); }));
    t.bind(c, "RunLogoff", onSupervisor([](NativeArgs&, CSupervisor& s) { s.NI_RunLogoff(); }));
    t.bind(c, "ExecuteActivity",
           nativeFn([](NativeArgs& a) { return a.ret(supervisorArg(a)->ExecuteNewActivity(a.s(1))); }));
    t.bind(c, "ExecuteActivityRange", nativeFn([](NativeArgs& a) {
               const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
               // Declared after the Supervisor is resolved, so a bad oid fails without pausing.
               // The hold ends after the range call has returned its answer, or when that call
               // throws, so the runtime is resumed either way.
               const RuntimeHold hold;
               return a.ret(supervisor->ExecuteActivityRange(a.s(1), a.s(2), a.b(3)));
           }));
    t.bind(c, "SetStopActivity",
           nativeFn([](NativeArgs& a) { return a.ret(supervisorArg(a)->setActivityRange(a.s(1), a.b(2))); }));
    // The graphs and the node that ResolveActivity finds are dropped; only its yes or no reaches
    // the script.
    t.bind(c, "pathExists", nativeFn([](NativeArgs& a) {
               std::vector<CountedPointer<AGNode>> graphs;
               CountedPointer<AGNode> node;
               return a.ret(supervisorArg(a)->ResolveActivity(a.s(1), graphs, node, true));
           }));
    t.bind(c, "GetCurrentActivityInstanceName", textOfSupervisor([](NativeArgs&, CSupervisor& s) {
               // This is the node's own name; GetCurrentActivityName prefers the name from the
               // definition.
               const CountedPointer<AGNode> node = s.GetCurrentActivity();
               return node ? node->GetName() : TWString();
           }));
    t.bind(c, "GetCurrentActivityName",
           textOfSupervisor([](NativeArgs&, CSupervisor& s) { return definitionNameOf(s.GetCurrentActivity()); }));
    t.bind(c, "GetCurrentActivityPath", textOfSupervisor([](NativeArgs&, CSupervisor& s) {
               TWString path;
               s.GetActivityPath(path);
               return path;
           }));
    t.bind(c, "GetParentActivityName", textOfSupervisor([](NativeArgs& a, CSupervisor& s) {
               const std::int32_t depth = a.i(1);
               // A negative depth gets a null node and so an empty text. Cast to size_t, -1 would
               // become the largest possible index.
               const CountedPointer<AGNode> node =
                   depth >= 0 ? s.GetActivityAt(static_cast<std::size_t>(depth)) : CountedPointer<AGNode>();
               return node ? node->GetName() : TWString();
           }));
    t.bind(c, "GetRootActivityName",
           textOfSupervisor([](NativeArgs&, CSupervisor& s) { return s.GetOutermostActivityName(); }));
    t.bind(c, "GetDefaultActivityName", textOfSupervisor([](NativeArgs&, CSupervisor& s) {
               const CountedPointer<AGNode> node = s.GetFirstDefaultActivity();
               // Without a default activity the answer is the fixed name "Main", not an empty
               // text.
               return node ? definitionNameOf(node) : TWString("Main");
           }));
    t.bind(c, "GetStartPoints", nativeFn(supervisorGetStartPoints));
    t.bind(c, "LogAssessment", nativeFn(supervisorLogAssessment));
    // Makes the same request as LogAssessment, without logging an event.
    t.bind(c, "runPrediction", onEvaluator([](NativeArgs&, ISupervisorEvaluator& e) { e.RequestPredictionCheck(); }));
    t.bind(c, "DownloadNextActivity",
           onEvaluator([](NativeArgs&, ISupervisorEvaluator& e) { e.PreFetchNextActivity(true); }));
    t.bind(c, "addRangeToDownload", onEvaluator([](NativeArgs& a, ISupervisorEvaluator& e) {
               e.AddRangeToDownload(a.s(1), a.s(2), a.b(3));
           }));
    t.bind(c, "clearDownloadRanges", onEvaluator([](NativeArgs&, ISupervisorEvaluator& e) { e.ClearDownloadRanges(); }));
    t.bind(c, "downloadRanges",
           onEvaluator([](NativeArgs& a, ISupervisorEvaluator& e) { e.PreFetchActivityRanges(a.b(1)); }));
    t.bind(c, "beginTransaction", onSupervisor([](NativeArgs&, CSupervisor& s) { s.beginTransaction(); }));
    t.bind(c, "commitTransaction", onSupervisor([](NativeArgs&, CSupervisor& s) { s.commitTransaction(); }));
    t.bind(c, "rollbackTransaction", onSupervisor([](NativeArgs&, CSupervisor& s) { s.rollbackTransaction(); }));
    t.bind(c, "inTransaction", nativeFn([](NativeArgs& a) { return a.ret(supervisorArg(a)->InTransaction()); }));
    t.bind(c, "getRuntimeContext", nativeFn(supervisorGetRuntimeContext));
    t.bind(c, "setRuntimeContext", onSupervisor([](NativeArgs& a, CSupervisor& s) {
               // A null dictionary is ignored and the context kept; emptying it is the work of
               // clearRuntimeContext.
               if (a.i(1) != 0)
                   s.replaceRuntimeContext(a.dictionary(1));
           }));
    t.bind(c, "mergeRuntimeContext", nativeFn(supervisorMergeRuntimeContext));
    t.bind(c, "mergeRuntimeContextDict", onSupervisor([](NativeArgs& a, CSupervisor& s) {
               if (a.i(1) != 0)
                   s.mergeRuntimeContext(a.dictionary(1), a.b(2));
           }));
    t.bind(c, "clearRuntimeContext", onSupervisor([](NativeArgs&, CSupervisor& s) { s.clearRuntimeContext(); }));
    t.bind(c, "setDefaultActivityBehavior",
           onSupervisor([](NativeArgs& a, CSupervisor& s) { s.SetDefaultBehavior(a.i(1)); }));
    // These settings are static, so no oid is passed and the script's arguments start at slot 0.
    t.bind(c, "SetInactivityParams", nativeFn([](NativeArgs& a) {
               CSupervisor::SetInactivityParams(a.i(0), a.i(1), a.i(2));
               return a.none();
           }));
    // Save points are the walk's own; the script's request changes nothing.
    t.bind(c, "SetSavePoint", nativeFn([](NativeArgs& a) { return a.none(); }));
    t.bind(c, "getData", nativeFn([](NativeArgs& a) { return a.ret(activityDataHandle(a, a.i(0))); }));
    t.bind(c, "getLoggedInOid", nativeFn(supervisorGetLoggedInOid));
    t.bind(c, "getPubRTFormatVersion", nativeFn([](NativeArgs& a) { return a.ret(getServerRTFormatVersion()); }));
    t.bind(c, "checkPubRTFormatVersion", nativeFn([](NativeArgs& a) {
               checkServerRTFormatVersion(true, true);
               return a.none();
           }));
}

void bindUserStatusNatives(NativeBindingTable& t)
{
    t.bind("com.tarnwick.UserStatus", "DoTimeBasedAction", nativeFn([](NativeArgs& a) {
               const CountedPointer<CSupervisor> supervisor = supervisorArg(a);
               // Only the logged-in user's Supervisor holds a status that acts.
               const CountedPointer<UserStatus> status = CSupervisor::GetUserStatus();
               // The status belongs to the process, not to the oid passed in. If it is held for
               // user 7 and a script calls with 8, nothing happens.
               if (status && status->userOid() == supervisor->GetUserOid())
                   status->DoTimeBasedAction();
               return a.none();
           }));
}

} // namespace TW
