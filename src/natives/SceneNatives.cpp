/*
 * Binds the script natives of scene graphs, scenes and references. Each handler first turns slot 0
 * into the interface it needs through nodeOfKind, which fails the native for a node of the wrong
 * type, and then forwards to that object. Work that concerns the whole application goes through
 * theRuntime and is skipped when there is none. Two binding functions share the helpers: one for
 * graphs, scenes and NodeReference, the other for ProtoRef.
 */
#include "natives/SceneNatives.h"

#include "foundation/AppLog.h"
#include "natives/ActorNatives.h"
#include "natives/NativeArgs.h"
#include "runtime/IRuntime.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/IScene.h"
#include "scenegraph/InactivityTimer.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SimulationTime.h"
#include "ui/UIWindow.h"
#include "visuals/ISwitchNode.h"

#include <sstream>

namespace TW {

namespace {

// The class id a graph must report before its animators are touched, in addition to being an
// IScene.
constexpr std::int32_t kSceneKind = 22;

template <class T>
T& nodeOfKind(NativeArgs& a, int slot)
{
    // The cast tests the node's real type. As fail does not return, callers get a reference that
    // is never null.
    auto* node = dynamic_cast<T*>(a.node(slot));
    if (!node)
        NativeArgs::fail();
    return *node;
}

ISceneGraph& graphArg(NativeArgs& a)
{
    return nodeOfKind<ISceneGraph>(a, 0);
}

IScene& sceneArg(NativeArgs& a)
{
    return nodeOfKind<IScene>(a, 0);
}

IProtoRef& protoArg(NativeArgs& a)
{
    return nodeOfKind<IProtoRef>(a, 0);
}

NameAtom sceneAtom(const TWString& text)
{
    return NameAtomTable::intern(text);
}

// An empty text stands for no name.
NameAtom optionalAtom(const TWString& text)
{
    return text.empty() ? NameAtom() : sceneAtom(text);
}

std::int32_t* sceneRetNode(NativeArgs& a, ISceneGNode* node)
{
    return a.ret(NativeInterface::valueOf(node));
}

std::int32_t* graphGetNodeReference(NativeArgs& a)
{
    ISceneGraph& graph = graphArg(a);
    const TWString name = a.s(1);
    ISceneGNode* node = graph.globalNodes().Find(sceneAtom(name));
    // The missed name is stored because the script only receives null. When it then calls activate
    // on that null, nodeActivate puts this name in its error.
    if (!node)
        a.natives().missingNodeName() = name;
    return sceneRetNode(a, node);
}

// Only a scene keeps animators: they are marked ended, stopped and finished there.
std::int32_t* graphKillAnimators(NativeArgs& a, bool byOwner)
{
    ISceneGraph& graph = graphArg(a);
    auto* scene = dynamic_cast<IScene*>(&graph);
    if (!scene || graph.GetClassID() != kSceneKind)
        return a.none();
    // Slot 1 is read in two ways: as a node when killing by owner and as a plain number when
    // killing by id. Slot 2 is passed on as a flag in both cases.
    if (byOwner)
        scene->animators().killWithOwner(NativeInterface::nodeOf(a.i(1)), a.b(2));
    else
        scene->animators().killWithId(a.i(1), a.b(2));
    return a.none();
}

std::int32_t* graphSetScaleFactor(NativeArgs& a)
{
    ISceneGraph& graph = graphArg(a);
    const float factor = a.f(1);
    // A graph without a clock keeps its rate, yet the message below is logged all the same.
    if (ISimulationTime* clock = graph.GetSimulationTime())
        clock->setRate(factor);
    TW_LOG(LogLevel::Info, "RT", "RT", "removeDeletedSceneGraphs", "=====> Ovo Changed Time Scaling to " << factor);
    return a.none();
}

std::int32_t* sceneEnableInput(NativeArgs& a)
{
    IScene& scene = sceneArg(a);
    IRuntime* runtime = theRuntime();
    // This scene is made the current one while its input is switched, and the one noted here is
    // put back afterwards. That previous one may be null, and null is then restored.
    ISceneFile* previous = runtime ? runtime->currentSceneGraph() : nullptr;
    if (runtime)
        runtime->setCurrentSceneGraph(&scene);
    scene.enableInput(a.b(1));
    if (runtime)
        runtime->setCurrentSceneGraph(previous);
    return a.none();
}

std::int32_t* sceneTimeRemaining(NativeArgs& a)
{
    return a.ret(sceneArg(a).timeBeforeInactivity());
}

// Shared by both setProperties forms. An empty text becomes an empty atom, so the two-argument
// form can leave out the project by passing an empty text.
std::int32_t* protoSetProperties(NativeArgs& a, const TWString& project, const TWString& bag, const TWString& key)
{
    IProtoRef& ref = protoArg(a);
    ref.SetProperties(optionalAtom(project), optionalAtom(bag), optionalAtom(key), true);
    return a.none();
}

std::int32_t* protoReacquire(NativeArgs& a)
{
    IProtoRef& ref = protoArg(a);
    // Tested before anything is deleted, so a reference that is no component, or has no component
    // node, keeps its children.
    if (!ref.isComponent() || !ref.GetComponentNode())
        return a.ret(false);
    // The old children go before the dependency is loaded again. If loading then fails, the result
    // is false and they are already gone.
    ref.DeleteAllChildren();
    return a.ret(ref.LoadDependency());
}

} // namespace

void bindSceneGraphNatives(NativeBindingTable& t)
{
    const char* g = "com.tarnwick.SceneGraph";
    t.bind(g, "getNodeReference", nativeFn(graphGetNodeReference));
    // Registers the node under its own name, whereas addNodeReference2 takes the name from the
    // script and the node from slot 2.
    t.bind(g, "addNodeReference", nativeFn([](NativeArgs& a) {
               ISceneGraph& graph = graphArg(a);
               ISceneGNode* node = a.node(1);
               graph.globalNodes().Set(node->name().empty() ? sceneAtom("") : node->name(), node, NameAtom(), 7);
               return a.none();
           }));
    t.bind(g, "addNodeReference2", nativeFn([](NativeArgs& a) {
               ISceneGraph& graph = graphArg(a);
               graph.globalNodes().Set(sceneAtom(a.s(1)), a.node(2), NameAtom(), 7);
               return a.none();
           }));
    t.bind(g, "removeNodeReference", nativeFn([](NativeArgs& a) {
               graphArg(a).globalNodes().remove(sceneAtom(a.s(1)));
               return a.none();
           }));
    t.bind(g, "getShortcut",
           nativeFn([](NativeArgs& a) { return sceneRetNode(a, graphArg(a).FindShortcut(sceneAtom(a.s(1)))); }));
    t.bind(g, "getShortcutGroup", nativeFn([](NativeArgs& a) { return sceneRetNode(a, graphArg(a).GetShortcutsGroup()); }));
    t.bind(g, "getProjectName", nativeFn([](NativeArgs& a) {
               const NameAtom project = graphArg(a).projectName();
               // Scripts get a readable placeholder when there is no project, so an empty text is
               // not the sign to test for.
               return a.retString(project.empty() ? TWString("<no project>") : TWString(project.text()));
           }));
    t.bind(g, "isDemoMode", nativeFn([](NativeArgs& a) { return a.ret(graphArg(a).isDemoMode()); }));
    t.bind(g, "setDemoMode", nativeFn([](NativeArgs& a) {
               graphArg(a).setDemoMode(a.b(1));
               return a.none();
           }));
    t.bind(g, "setScaleFactor", nativeFn(graphSetScaleFactor));
    t.bind(g, "_killAnimatorsWithId", nativeFn([](NativeArgs& a) { return graphKillAnimators(a, false); }));
    t.bind(g, "_killAnimatorsWithOwner", nativeFn([](NativeArgs& a) { return graphKillAnimators(a, true); }));

    const char* s = "com.tarnwick.Scene";
    t.bind(s, "submit", nativeFn([](NativeArgs& a) {
               IScene& scene = sceneArg(a);
               // The window is prepared before the runtime receives the scene. A default view that
               // is no UIWindow, or is absent, skips this step.
               if (auto* window = dynamic_cast<UIWindow*>(scene.GetDefaultView()))
                   window->prepareForSubmit();
               if (IRuntime* runtime = theRuntime())
                   runtime->SubmitScene(&scene, true);
               return a.none();
           }));
    t.bind(s, "terminateScene", nativeFn([](NativeArgs& a) {
               IScene& scene = sceneArg(a);
               // This is a request to the runtime; without one, nothing happens.
               if (IRuntime* runtime = theRuntime())
                   runtime->requestTerminateScene(&scene);
               return a.none();
           }));
    t.bind(s, "getContentNode", nativeFn([](NativeArgs& a) { return sceneRetNode(a, contentNodeOf(&sceneArg(a))); }));
    t.bind(s, "pause", nativeFn([](NativeArgs& a) {
               sceneArg(a).Pause(true);
               nativeInfo("Scene_pause");
               return a.none();
           }));
    t.bind(s, "resume", nativeFn([](NativeArgs& a) {
               sceneArg(a).Resume(true, 0);
               nativeInfo("Scene.Resume");
               return a.none();
           }));
    t.bind(s, "enableInput", nativeFn(sceneEnableInput));
    // The flag is in slot 0, as no scene is passed. It is set on the shared timer, so it is not
    // tied to one scene.
    t.bind(s, "ignoreIdleTime", nativeFn([](NativeArgs& a) {
               InactivityTimer::instance().setIgnoreIdle(a.b(0));
               return a.none();
           }));
    // Starts from the scene's contents group, while the node native initSwitches starts from the
    // node it is called on.
    t.bind(s, "initAllSwitches", nativeFn([](NativeArgs& a) {
               ISwitchNode::initAllSwitches(sceneArg(a).contentsGroup());
               return a.none();
           }));
    t.bind(s, "installMouse", nativeFn([](NativeArgs& a) {
               IScene& scene = sceneArg(a);
               // Resolved with nodeOf, so a null node reaches installMouse instead of being
               // stopped here.
               scene.installMouse(NativeInterface::nodeOf(a.i(1)));
               return a.none();
           }));
    t.bind(s, "getSimulationTime", nativeFn([](NativeArgs& a) {
               // Stays 0 if GetSceneTime does not write a time.
               std::int32_t time = 0;
               sceneArg(a).GetSceneTime(time);
               return a.ret(time);
           }));
    t.bind(s, "_getSceneMode", nativeFn([](NativeArgs& a) { return a.ret(sceneArg(a).sceneMode()); }));
    t.bind(s, "_setSceneMode", nativeFn([](NativeArgs& a) {
               sceneArg(a).SetSceneMode(a.i(1));
               return a.none();
           }));
    t.bind(s, "setInactivityMS", nativeFn([](NativeArgs& a) {
               sceneArg(a).setInactivityTimeout(a.i(1));
               return a.none();
           }));
    t.bind(s, "_getInactivityMS", nativeFn([](NativeArgs& a) { return a.ret(sceneArg(a).inactivityTimeout()); }));
    t.bind(s, "recordActivity", nativeFn([](NativeArgs& a) {
               sceneArg(a).recordActivity();
               return a.none();
           }));
    t.bind(s, "_getTimeRemainingBeforeInactivity", nativeFn(sceneTimeRemaining));

    // Retargets through the reference node, with project, bag and key in slots 1 to 3; an empty
    // text stands for no name.
    t.bind("com.tarnwick.NodeReference", "setProperties", nativeFn([](NativeArgs& a) {
               nodeOfKind<INodeReference>(a, 0).retargetProtoRefs(optionalAtom(a.s(1)), optionalAtom(a.s(2)),
                                                                   optionalAtom(a.s(3)), true);
               return a.none();
           }));
}

// The getters return the texts of the reference's atoms, and the setters take texts, where an
// empty one means no name.
void bindReferenceNatives(NativeBindingTable& t)
{
    const char* p = "com.tarnwick.ProtoRef";
    t.bind(p, "getProjectName", nativeFn([](NativeArgs& a) { return a.retString(protoArg(a).project().text()); }));
    t.bind(p, "getAssetBagName", nativeFn([](NativeArgs& a) { return a.retString(protoArg(a).assetBag().text()); }));
    t.bind(p, "getKey", nativeFn([](NativeArgs& a) { return a.retString(protoArg(a).key().text()); }));
    t.bind(p, "getSubkey", nativeFn([](NativeArgs& a) { return a.retString(protoArg(a).subkey().text()); }));
    t.bind(p, "setSubkey", nativeFn([](NativeArgs& a) {
               protoArg(a).setSubkey(optionalAtom(a.s(1)));
               return a.none();
           }));
    // Slots 1 and 2 are bag and key here. In setProperties2 the project comes first and moves both
    // up by one.
    t.bind(p, "setProperties", nativeFn([](NativeArgs& a) { return protoSetProperties(a, TWString(), a.s(1), a.s(2)); }));
    t.bind(p, "setProperties2", nativeFn([](NativeArgs& a) { return protoSetProperties(a, a.s(1), a.s(2), a.s(3)); }));
    t.bind(p, "getExtRefNode", nativeFn([](NativeArgs& a) { return sceneRetNode(a, protoArg(a).GetComponentNode()); }));
    t.bind(p, "_reacquireComponent", nativeFn(protoReacquire));

}

} // namespace TW
