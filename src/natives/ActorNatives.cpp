/*
 * Connects script calls on actors, components and asset bags to the scene graph objects behind
 * them. bindActorNatives registers a function per class and method name; each one finds its object
 * from argument slot 0, reads the script's own arguments from slot 1 on, and hands back a result
 * through NativeArgs. Short calls are written as lambdas in the table, while those with more steps
 * are functions above it.
 */
#include "natives/ActorNatives.h"

#include "natives/GroupNatives.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IAssetBag.h"
#include "ui/UIScreenComponent.h"
#include "visuals/RegistrationPtFixer.h"

#include <cmath>

namespace TW {

namespace {

UIScreenComponent& actorArg(NativeArgs& a)
{
    return a.nodeOfClass<UIScreenComponent>(0);
}

// The old flags are read before the new ones are set, because the script gets the previous value
// back.
std::int32_t* actorSetFlip(NativeArgs& a)
{
    UIScreenComponent& actor = actorArg(a);
    const std::int32_t before = actor.flippingFlags();
    actor.setFlippingFlags(a.i(1));
    return a.ret(before);
}

std::int32_t* actorUpdateRegistration(NativeArgs& a)
{
    UIScreenComponent& actor = actorArg(a);
    // The layout is brought up to date before the visitor runs, so that the registration points
    // are fixed against current positions and not stale ones.
    updateNodeLayout(&actor);
    SGRegistrationPtFixerVisitor fixer;
    actor.accept(fixer);
    return a.none();
}

std::int32_t* actorCanvasRect(NativeArgs& a)
{
    // The screen rectangle has integer edges, while retRect takes floats in the order left, top,
    // right, bottom.
    const IRect r = actorArg(a).getScreenRect();
    return retRect(a, {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                       static_cast<float>(r.bottom)});
}

std::int32_t* bagKeys(NativeArgs& a)
{
    std::vector<TWString> keys;
    a.nodeOfClass<IAssetBag>(0).getKeys(keys);
    return a.retStrings(keys);
}

} // namespace

// A scene file is tried first and answers with its contents group; otherwise a screen component
// answers with its content node. A null pointer fails both casts and so gives null, as does any
// other kind of node.
ISceneGNode* contentNodeOf(ISceneGNode* node)
{
    if (auto* file = dynamic_cast<ISceneFile*>(node))
        return file->contentsGroup();
    auto* component = dynamic_cast<UIScreenComponent*>(node);
    return component ? component->contentNode() : nullptr;
}

void bindActorNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Actor";
    t.bind(c, "_isSealed",
           nativeFn([](NativeArgs& a) { return a.ret(actorArg(a).hasComponentFlag(ComponentFlag::Sealed)); }));
    t.bind(c, "_setSealed", nativeFn([](NativeArgs& a) {
               actorArg(a).setSealed(a.b(1));
               return a.none();
           }));
    t.bind(c, "_updateRegistrationPoint", nativeFn(actorUpdateRegistration));
    t.bind(c, "freeze", nativeFn([](NativeArgs& a) {
               UIScreenComponent& actor = actorArg(a);
               // An actor whose freeze state is already 1 is left as it is, so repeating the call
               // does not freeze it again.
               if (actor.freezeState() != 1)
                   actor.freeze();
               return a.none();
           }));
    t.bind(c, "thaw", nativeFn([](NativeArgs& a) {
               actorArg(a).thaw();
               return a.none();
           }));
    t.bind(c, "show", nativeFn([](NativeArgs& a) {
               actorArg(a).show(a.b(1));
               return a.none();
           }));
    t.bind(c, "setFlip", nativeFn(actorSetFlip));
    t.bind(c, "setFocus", nativeFn([](NativeArgs& a) {
               UIScreenComponent& actor = actorArg(a);
               // Keyboard focus belongs to the runtime; without one the call has no effect.
               if (IRuntime* runtime = theRuntime())
                   runtime->setKeyboardFocus(&actor, true);
               return a.none();
           }));
    t.bind(c, "setRect", nativeFn([](NativeArgs& a) {
               UIScreenComponent& actor = actorArg(a);
               actor.setRect(rectArg(a, 1), false);
               return a.none();
           }));
    t.bind(c, "setSize", nativeFn([](NativeArgs& a) {
               UIScreenComponent& actor = actorArg(a);
               // The script passes whole numbers and the component takes floats, so 640 becomes
               // 640.0.
               actor.setSize(static_cast<float>(a.i(1)), static_cast<float>(a.i(2)));
               return a.none();
           }));
    t.bind(c, "getRect", nativeFn([](NativeArgs& a) { return retRect(a, actorArg(a).getRect(0)); }));
    t.bind(c, "getCanvasRect", nativeFn(actorCanvasRect));

    t.bind("com.tarnwick.Component", "getContentNode",
           nativeFn([](NativeArgs& a) { return a.ret(NativeInterface::valueOf(contentNodeOf(a.node(0)))); }));
    t.bind("com.tarnwick.AssetBag", "getKeys", nativeFn(bagKeys));
}

} // namespace TW
