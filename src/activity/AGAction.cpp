/*
 * Turns an activity's assignment text into running work and tells a supervisor when that work is
 * done. The registry makes an action from its kind, a request fills in the assignment, the
 * autoDone mark and the data, and Execute then does the work. Null, tool and script actions are
 * finished when Execute returns, so with autoDone they complete the activity there. Scene and
 * event actions return while their scene goes on, so they listen for the runtime's scene-finished
 * notification and complete from that. The creators are shared between threads under one mutex,
 * and registerAll has to run before the built-in kinds can be created.
 */
#include "activity/AGAction.h"

#include "activity/AGData.h"
#include "activity/AGSupervisor.h"
#include "activity/ScriptMethod.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/VDictionary.h"
#include "runtime/IRuntime.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IScene.h"
#include "wire/Request.h"

#include <mutex>

namespace TW {

namespace {

constexpr const char* kActionCategory = "Supervisor";

// Guards g_actionCreators. It is held only to look up or change the map, not while a creator makes
// an action.
std::mutex g_actionRegistryMutex;
std::map<TWString, CountedPointer<AGActionCreator>, ByteStringLess> g_actionCreators;

// Binds an action class to its registry name. Create returns a new object on each call, so two
// activities of the same kind do not share an assignment or a listener.
template <class Action>
class AGActionCreatorOf : public AGActionCreator {
public:
    explicit AGActionCreatorOf(const char* name) : m_name(name) {}
    CountedPointer<AGAction> Create() override { return makeCounted<Action>(); }
    TWString GetName() const override { return m_name; }

private:
    TWString m_name;
};

// Accepts a null supervisor and then does nothing, so callers pass the result of a lookup straight
// in.
void completeCurrentOf(const CountedPointer<IAGSupervisor>& supervisor)
{
    if (supervisor)
        supervisor->CompleteCurrentActivity(true);
}

// "project.scene": pieces at every '.', empty ones skipped; without a second piece
// the first is the scene and the project is empty.
void splitSceneName(const TWString& assignment, TWString& project, TWString& scene)
{
    std::vector<TWString> pieces;
    std::string piece;
    // "p.s" gives project p and scene s; "p.s.x" gives the same, since pieces after the second are
    // ignored; ".s" has a single piece, so s is the scene and the project stays empty.
    for (char c : std::string(assignment)) {
        if (c == '.') {
            if (!piece.empty())
                pieces.emplace_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no '.' behind it, so the loop leaves it here to be added.
    if (!piece.empty())
        pieces.emplace_back(piece);
    project.clear();
    scene.clear();
    if (pieces.size() == 1) {
        scene = pieces[0];
    } else if (pieces.size() >= 2) {
        project = pieces[0];
        scene = pieces[1];
    }
}

// A parameter's bag text cut at its last '.' into project and bag (neither without one).
void splitBagText(const TWString& bagText, TWString& project, TWString& bag)
{
    const std::string text(bagText);
    // Cuts at the last '.', unlike splitSceneName: "a.b.c" gives project "a.b" and bag "c". Text
    // without a '.' leaves both empty, so it is not taken as a bag name.
    const std::size_t dot = text.rfind('.');
    project.clear();
    bag.clear();
    if (dot == std::string::npos)
        return;
    project = text.substr(0, dot);
    bag = text.substr(dot + 1);
}

// Empty text becomes a default NameAtom instead of an atom made from an empty string.
NameAtom atomOrNone(const TWString& text)
{
    return text.empty() ? NameAtom() : atom(std::string_view(text));
}

// Points the scene's shortcut at the parameter's asset.
void retargetShortcut(IScene& scene, const TWString& name, const TWString& bagText, const TWString& assetText,
                      bool reload)
{
    TWString project, bag;
    splitBagText(bagText, project, bag);
    // The cast also covers a name the scene does not have: with no shortcut, or one that is not an
    // INodeReference, nothing is changed and nothing is logged.
    if (auto* ref = dynamic_cast<INodeReference*>(scene.FindShortcut(atom(std::string_view(name)))))
        ref->retargetProtoRefs(atomOrNone(project), atomOrNone(bag), atomOrNone(assetText), reload);
}

} // namespace

// --- AGAction ---

void AGAction::writeTo(Request& out) const
{
    // The order is fixed by the readers: readAction takes the kind, then readFrom takes the
    // assignment, the autoDone byte and the data.
    out << std::string_view(m_kind) << std::string_view(m_assignment) << static_cast<unsigned char>(m_autoDone ? 1 : 0)
        << std::string_view(m_actionData);
}

// Replaces the assignment, autoDone and the data but not the kind, which is set at construction. A
// nonzero autoDone byte reads as true.
void AGAction::readFrom(Request& in)
{
    std::string assignment, data;
    unsigned char autoDone = 0;
    in >> assignment >> autoDone >> data;
    m_assignment = assignment;
    m_autoDone = autoDone != 0;
    m_actionData = data;
}

void AGAction::readAction(Request& in, CountedPointer<AGAction>& holder)
{
    // The kind is taken from the stream even when the holder already has an action, because the
    // other fields come after it. An action already held is refilled and keeps its own kind; an
    // unregistered kind throws before the rest is read.
    std::string kind;
    in >> kind;
    if (!holder)
        holder = AGActionRegistry::create(TWString(kind));
    holder->readFrom(in);
}

bool AGAction::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    // The visited set holds addresses, so an action reached a second time in the same walk is not
    // offered to the visitor again.
    if (!visited.insert(this).second)
        return false;
    return visitor.VisitAction(*this);
}

// --- AGActionRegistry ---

void AGActionRegistry::registerAll()
{
    // Each name must equal the kind its action's constructor sets: writeTo sends that kind, and
    // create looks it up here when the action is read back.
    registerCreator(makeCounted<AGActionCreatorOf<AGNullAction>>("null"));
    registerCreator(makeCounted<AGActionCreatorOf<AGSceneAction>>("scene"));
    registerCreator(makeCounted<AGActionCreatorOf<AGScriptAction>>("script"));
    registerCreator(makeCounted<AGActionCreatorOf<AGToolAction>>("tool"));
    registerCreator(makeCounted<AGActionCreatorOf<AGSceneEventAction>>("event"));
}

void AGActionRegistry::registerCreator(const CountedPointer<AGActionCreator>& creator)
{
    if (!creator)
        return;
    // The name is fetched before the lock is taken, so the creator's virtual call does not run
    // under the mutex.
    const TWString name = creator->GetName();
    std::lock_guard<std::mutex> lock(g_actionRegistryMutex);
    g_actionCreators[name] = creator;
}

CountedPointer<AGAction> AGActionRegistry::create(const TWString& kind)
{
    CountedPointer<AGActionCreator> creator;
    {
        // Copies the counted pointer under the lock and calls Create after releasing it. The copy
        // keeps the creator alive if clear or a replacement drops it from the map meanwhile.
        std::lock_guard<std::mutex> lock(g_actionRegistryMutex);
        const auto it = g_actionCreators.find(kind);
        if (it != g_actionCreators.end())
            creator = it->second;
    }
    if (!creator)
        throw IException(ErrorCode::CheckFailed, kind + " is not a registered factory!");
    return creator->Create();
}

bool AGActionRegistry::isRegistered(const TWString& kind)
{
    std::lock_guard<std::mutex> lock(g_actionRegistryMutex);
    return g_actionCreators.count(kind) != 0;
}

void AGActionRegistry::clear()
{
    // Declared before the lock so that it is destroyed after it: the creators are released once
    // the mutex is free again.
    std::map<TWString, CountedPointer<AGActionCreator>, ByteStringLess> dropped;
    std::lock_guard<std::mutex> lock(g_actionRegistryMutex);
    dropped.swap(g_actionCreators);
}

// --- Null, tool and script actions ---

bool AGNullAction::Execute(const CountedPointer<AGNode>&)
{
    // Completes through the current supervisor, since the activity argument is not used; the tool
    // action looks its supervisor up by the activity's user oid instead.
    if (autoDone())
        completeCurrentOf(agCurrentSupervisor());
    return true;
}

// The whole assignment is the command. Without a runtime nothing is sent, yet the result is still
// true and autoDone still completes the activity. The constructor leaves autoDone off, so
// completion happens only when it was switched on.
bool AGToolAction::Execute(const CountedPointer<AGNode>& activity)
{
    const ToolCommand command(assignment());
    if (IRuntime* runtime = IRuntime::instance())
        runtime->sendCommand(nullptr, command);
    if (autoDone() && activity)
        completeCurrentOf(agSupervisorOf(activity->GetUserOid()));
    return true;
}

bool AGScriptAction::Execute(const CountedPointer<AGNode>&)
{
    TW_LOG(LogLevel::Info, kActionCategory, "AGScriptAction", "Execute", ">>> Invoking: " << assignment());
    IVariant result;
    invokeScriptMethod(result, assignment(), IVariant());
    TW_LOG(LogLevel::Info, kActionCategory, "AGScriptAction", "Execute", ">>> Completed: " << assignment());
    // Completes once the method has returned, whatever it returned; the script's result, read as a
    // truth value, only becomes the return value of Execute.
    if (autoDone())
        completeCurrentOf(agCurrentSupervisor());
    return result.toBool();
}

// --- Scene and event actions ---

AGSceneActionBase::~AGSceneActionBase()
{
    // The runtime was given the address of m_listener, a member of this object, so it has to be
    // taken off the list before the member goes away.
    stopListening();
}

// Gives null without a runtime, with no scene name in the assignment, or when the graph found is
// not an IScene. An assignment of one piece is looked up under an empty project name.
IScene* AGSceneActionBase::findScene() const
{
    IRuntime* runtime = IRuntime::instance();
    if (!runtime)
        return nullptr;
    TWString project, scene;
    splitSceneName(assignment(), project, scene);
    if (scene.empty())
        return nullptr;
    return dynamic_cast<IScene*>(runtime->getSceneGraph(atom(std::string_view(project)), atom(std::string_view(scene))));
}

void AGSceneActionBase::listenForFinish()
{
    IRuntime* runtime = IRuntime::instance();
    // m_registered keeps the listener to one registration, so executing the action again while it
    // waits adds no second one and one removal is enough.
    if (!runtime || m_registered)
        return;
    runtime->addListener(IRuntime::sceneFinishedAtom(), &m_listener);
    m_registered = true;
}

void AGSceneActionBase::stopListening()
{
    if (!m_registered)
        return;
    // Cleared before the runtime is asked for, so the action counts as not listening even when the
    // runtime is already gone.
    m_registered = false;
    if (IRuntime* runtime = IRuntime::instance())
        runtime->removeListener(IRuntime::sceneFinishedAtom(), &m_listener);
}

void AGSceneActionBase::onNotify(const Notification& notification)
{
    // The name has to be checked first: it is what makes the static_cast to SceneNotification
    // below valid.
    if (notification.name != IRuntime::sceneFinishedAtom())
        return;
    const auto& finished = static_cast<const IRuntime::SceneNotification&>(notification);
    const auto* graph = dynamic_cast<const ISceneGraph*>(finished.graph);
    // Finishes of other scenes arrive here too; only the graph whose full name equals the whole
    // assignment counts.
    if (!graph || graph->GetFullName() != assignment())
        return;
    // Keeps the action alive while the completion may drop the activity that owns it.
    const CountedPointer<AGAction> self = CountedPointer<AGAction>::share(this);
    // Listening ends before the completion, so whatever the completion starts, another finish of
    // the same scene cannot complete a second activity through this action.
    stopListening();
    completeCurrentOf(agCurrentSupervisor());
}

// Asks the data for an alias of each extern's name. Externs without one are left untouched and
// keep the scene's default; the values that were set are gathered into a single event record,
// which is left out when there are none.
void AGSceneActionBase::giveExterns(IScene& scene, AGData& data, const char* className) const
{
    std::vector<TWString> names;
    scene.GetExterns(names);
    VDictionary given;
    for (const TWString& name : names) {
        if (const CountedPointer<IDataLocation> location = data.GetAlias(name)) {
            const IVariant value = location->GetData(data);
            scene.setExtern(name, value);
            given[std::string_view(name)] = value;
            TW_LOG(LogLevel::Debug, kActionCategory, className, "Execute",
                   assignment() << " is getting value named '" << name << "' set to : " << value.toString());
        } else {
            TW_LOG(LogLevel::Debug, kActionCategory, className, "Execute",
                   assignment() << " will use default for '" << name << "'");
        }
    }
    if (!given.empty())
        agLogEvent(AGEventKind::ActivityValue, assignment(), IVariant(given));
}

// Works in a fixed order: prepare the scene, start listening, hand over externs and parameter
// assets, then load. A scene that is missing or cannot be prepared leads to the logoff run and
// false, before anything is registered or recorded.
bool AGSceneAction::Execute(const CountedPointer<AGNode>& activity)
{
    IScene* scene = findScene();
    bool prepared = false;
    if (scene) {
        TW_LOG(LogLevel::Info, kActionCategory, "AGSceneAction", "Execute", ">>> Preparing: " << assignment());
        prepared = scene->prepareScene();
    } else {
        TW_LOG(LogLevel::Error, kActionCategory, "AGSceneAction", "Execute",
               "getSceneGraph gave no scene for " << assignment());
    }
    if (!prepared) {
        TW_LOG(LogLevel::Error, kActionCategory, "AGSceneAction", "Execute",
               "Failure running scene named: " << assignment());
        TW_LOG(LogLevel::Warning, kActionCategory, "AGSceneAction", "Execute",
               "Attempting to recover and run logoff instead of: " << assignment());
        // Recovery goes through the current supervisor; the activity's own supervisor is looked up
        // only after preparation has succeeded.
        if (const CountedPointer<IAGSupervisor> current = agCurrentSupervisor())
            current->RunLogoff();
        return false;
    }
    TW_LOG(LogLevel::Debug, kActionCategory, "AGSceneAction", "Execute", ">>> Finished Preparing: " << assignment());
    // Without an activity there is no supervisor and so no data: the scene then runs with its
    // default externs and shortcuts, in run mode 1.
    const CountedPointer<IAGSupervisor> supervisor =
        activity ? agSupervisorOf(activity->GetUserOid()) : CountedPointer<IAGSupervisor>();
    const CountedPointer<AGData> data = supervisor ? supervisor->GetAGData() : CountedPointer<AGData>();
    // Has to come before LoadScene, or a finish sent during the load would be missed.
    if (autoDone())
        listenForFinish();
    if (data) {
        giveExterns(*scene, *data, "AGSceneAction");
        std::vector<ISceneGraph::Shortcut> shortcuts;
        scene->getParameterShortcuts(shortcuts);
        VDictionary given;
        for (const auto& shortcut : shortcuts) {
            const TWString name = shortcut.name.text();
            const CountedPointer<AGActivityParameter> parameter = data->GetActivityParameter(name);
            if (!parameter) {
                TW_LOG(LogLevel::Info, kActionCategory, "AGSceneAction", "Execute",
                       assignment() << " Could not find parameter named " << name);
            } else if (shortcut.flags & INodeReferenceFlags::kNeedsAssetBagName) {
                const TWString bagText = parameter->assetBagName();
                const TWString assetText =
                    (shortcut.flags & INodeReferenceFlags::kNeedsKeyName) ? parameter->assetName() : TWString();
                const TWString shown = bagText + "(" + assetText + ")";
                TW_LOG(LogLevel::Debug, kActionCategory, "AGSceneAction", "Execute",
                       ">>> " << assignment() << " has shortcut named " << name << ", being set to: " << shown);
                // No reload is asked for, since LoadScene runs only after this loop; the event
                // action passes true.
                retargetShortcut(*scene, name, bagText, assetText, false);
                TW_LOG(LogLevel::Debug, kActionCategory, "AGSceneAction", "Execute",
                       ">>> " << assignment() << " has had shortcut named " << name << " set.");
                given[std::string_view(name)] = shown;
            } else if (shortcut.flags & INodeReferenceFlags::kNeedsKeyName) {
                TW_LOG(LogLevel::Error, kActionCategory, "AGSceneAction", "Execute",
                       assignment() << " No asset bag flag set for parameter named " << name);
            } else {
                TW_LOG(LogLevel::Error, kActionCategory, "AGSceneAction", "Execute",
                       assignment() << " No flags set for parameter named " << name);
            }
        }
        if (!given.empty())
            agLogEvent(AGEventKind::ActivityParameter, assignment(), IVariant(given));
    }
    std::int32_t runMode = 1;
    const IVariant mode = supervisor ? supervisor->getRuntimeContext("SceneRunMode") : IVariant();
    TW_LOG(LogLevel::Info, kActionCategory, "AGSceneAction", "Execute", ">>> Running: " << assignment());
    agLogEvent(AGEventKind::SceneRun, assignment(), IVariant());
    // A value that is not null can only have come from a supervisor, so the pointer needs no check
    // here. The entry is erased once read, which makes the mode count for one scene; the next
    // starts with 1 again unless it is set anew.
    if (!mode.isNull()) {
        runMode = mode.toInt();
        supervisor->eraseRuntimeContext("SceneRunMode");
    }
    scene->LoadScene(runMode);
    return true;
}

bool AGSceneEventAction::Execute(const CountedPointer<AGNode>& activity)
{
    const CountedPointer<IAGSupervisor> supervisor =
        activity ? agSupervisorOf(activity->GetUserOid()) : CountedPointer<IAGSupervisor>();
    IScene* scene = findScene();
    if (!scene) {
        TW_LOG(LogLevel::Error, kActionCategory, "AGSceneEventAction", "Execute",
               "Failure running scene named: " << assignment());
        // With no scene there is no finish to wait for, so the activity is completed at once,
        // whether or not autoDone is set.
        completeCurrentOf(supervisor);
        return false;
    }
    if (autoDone())
        listenForFinish();
    // The action data holds the name of the parameter that changed.
    const TWString parameterName = actionData();
    const CountedPointer<AGData> data = supervisor ? supervisor->GetAGData() : CountedPointer<AGData>();
    if (data) {
        giveExterns(*scene, *data, "AGSceneEventAction");
        if (const CountedPointer<AGActivityParameter> parameter = data->GetActivityParameter(parameterName)) {
            const TWString bagText = parameter->assetBagName();
            const TWString assetText = parameter->assetName();
            const TWString shown = bagText + "(" + assetText + ")";
            TW_LOG(LogLevel::Debug, kActionCategory, "AGSceneEventAction", "Execute",
                   assignment() << " is setting " << parameterName << ", which is satisfied by: " << shown);
            // The shortcut is pointed at the new asset before OnParamChange is invoked below, so
            // the scene's handler finds it already in place.
            retargetShortcut(*scene, parameterName, bagText, assetText, true);
            VDictionary given;
            given[std::string_view(parameterName)] = shown;
            agLogEvent(AGEventKind::ActivityParameter, parameterName, IVariant(given));
        } else {
            TW_LOG(LogLevel::Warning, kActionCategory, "AGSceneEventAction", "Execute",
                   assignment() << ": Not able to get parameter " << parameterName << ", using default.");
        }
    }
    agLogEvent(AGEventKind::SceneRun, assignment(), IVariant(parameterName));
    // Reached also without data or without the parameter: the scene is still told the name and
    // goes on with what its shortcut had. The outcome of the call does not affect the result.
    if (IRuntime* runtime = IRuntime::instance())
        runtime->InvokeMethod(atom("OnParamChange"), scene, NameAtom(), VArray{IVariant(parameterName)}, 1);
    return true;
}

} // namespace TW
