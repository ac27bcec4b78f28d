/*
 * Answers the scene graph in place of the real runtime, from handlers and public fields that a
 * test sets, and keeps what it was asked. The three ways to call a script method meet in one
 * private function, which records the call and then runs the handler of that name. Most other
 * duties go into a list of their own. The journal joins script calls with requests, activation,
 * traversal, cursor and command events, so a test can check the order across these kinds.
 */
#pragma once
// The runtime as the scene graph sees it, for tests: script calls answered by
// handlers, every call recorded; installed while it lives.
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "foundation/ScopedInstall.h"

namespace SceneTest {
using namespace TW;

// The runtime's script calls: handlers by full method name, every call recorded.
class TestRuntime : public ISceneRuntime {
public:
    using Handler = std::function<IVariant(const std::vector<IVariant>&)>;

    TestRuntime() = default;

    // The unnamed third argument is dropped: neither the handler nor the record sees it.
    IVariant InvokeMethod(NameAtom method, ISceneFile* scene, NameAtom, const VArray& args, std::int32_t flags) override
    {
        return call(method, scene, args, flags);
    }
    IVariant invokeNodeMethod(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args,
                              std::int32_t flags) override
    {
        return call(method, scene, args, flags);
    }
    // A method exists as soon as a handler stands under its name. Calling one without a handler is
    // still recorded and gives an empty variant.
    bool hasNodeMethod(NameAtom method, ISceneFile*) override { return handlers.count(method.text()) != 0; }
    void onNodeDisabled(ISceneGNode* node) override { inputChanges.push_back(node); }
    ISceneGraphFactory* nodeFactory() override { return factory; }
    ISceneFile* currentSceneGraph() override { return current; }
    void setCurrentSceneGraph(ISceneFile* graph) override { current = graph; }
    // The text, when given, goes before the value in the recorded arguments.
    IVariant InvokeMethodWithValue(NameAtom method, ISceneFile* scene, const TWString* text, std::int32_t value,
                                   std::int32_t flags) override
    {
        std::vector<IVariant> args;
        // The pointer decides, not the length: an empty text still takes the first place and moves
        // the value to index 1. With a null pointer the value is at index 0.
        if (text)
            args.emplace_back(*text);
        args.emplace_back(value);
        return call(method, scene, args, flags);
    }
    IOvoInterpreter* interpreter() override { return ovo; }
    ISceneFile* desktopScene() override { return desktop; }
    void desktopSize(std::int32_t& width, std::int32_t& height) override
    {
        width = desktopWidth;
        height = desktopHeight;
    }
    bool SetDesktopSize(std::int32_t width, std::int32_t height, bool redraw) override
    {
        // Noted before the comparison, so a request for the size already set is listed too.
        desktopSizes.push_back({width, height, redraw});
        // Has to be worked out before the fields are overwritten. From the initial 1024 by 768,
        // asking for 1024 by 768 returns false and asking for 800 by 768 returns true; the redraw
        // flag plays no part.
        const bool changed = width != desktopWidth || height != desktopHeight;
        desktopWidth = width;
        desktopHeight = height;
        return changed;
    }
    ISceneFile* getSceneGraph(NameAtom name) override
    {
        // Looked up with find, so asking for an unknown name gives null and adds no entry to the
        // map.
        auto it = graphs.find(name.text());
        return it == graphs.end() ? nullptr : it->second;
    }
    void postSceneRequest(ISceneFile* graph, std::int32_t flags) override
    {
        // Throws ahead of both records, so a failed request shows up in neither the list nor the
        // journal.
        if (failRequests)
            throw std::runtime_error("scene request queue broken");
        requests.push_back({graph, flags});
        journal.push_back("request " + nameOf(graph) + " " + std::to_string(flags));
    }
    void setSceneBeingActivated(ISceneFile* scene) override
    {
        beingActivated = scene;
        journal.push_back("being activated " + nameOf(scene));
    }
    ANotificationSender& notifications() override { return frameNotifications; }
    bool RecoverableError(const TWString& text) override
    {
        // The answer is the same for each error until the test changes the field; it starts as
        // false.
        recoverableErrors.push_back(text);
        return recoverableAnswer;
    }
    void showMessageBox(const TWString& title, const TWString& text, std::int32_t kind) override
    {
        // Joined into one string for easy comparison: title "Save", text "Done" and kind 2 give
        // "Save|Done|2".
        messageBoxes.push_back(title + "|" + text + "|" + std::to_string(kind));
    }
    void callUpdateTraversal(ISceneFile* scene) override { journal.push_back("OnUpdateTraversal " + nameOf(scene)); }
    void applySceneCursor(ISceneFile* scene) override { journal.push_back("mouse " + nameOf(scene)); }
    bool sendCommand(ISceneFile* scene, const ToolCommand& command) override
    {
        // Recorded whether or not the command counts as routed; the answer comes from
        // routeCommands alone. Of the command, the text and word1 are kept.
        journal.push_back("sendCommand " + nameOf(scene) + " " + command.text);
        sentCommands.push_back({scene, command.text, command.word1});
        return routeCommands;
    }
    std::int32_t phase() const override { return runtimePhase; }
    void getMouseTargets(ISceneGNode*& target, ISceneGNode*& subTarget) const override
    {
        target = mouseTarget;
        subTarget = mouseSubTarget;
    }
    ISceneGNode* getKeyEditControl() const override { return keyEditControl; }
    IAudioMultitrackPlayer* audioPlayer() override { return player; }
    // Ends the program as the runtime does, telling why on the standard error.
    // The runtime's box and quit message: recorded, and the call returns.
    void FatalError(const TWString& text) override { fatalErrors.push_back(text); }
    // Sends "PreRender" as the frame does before drawing.
    void preRender() { frameNotifications.notify(NameAtomTable::intern("PreRender")); }

    static std::string nameOf(ISceneFile* file)
    {
        // A null file, or one without a group, becomes "-", so the journal lines can be built
        // without checks by the callers.
        if (!file || !file->fileGroup())
            return "-";
        return file->fileGroup()->name().text();
    }
    void unloadAssetBag(IAssetBag* bag) override
    {
        // Recorded first because the callback may delete the bag. After that the stored pointer is
        // good for comparing, not for following.
        unloaded.push_back(bag);
        // The test may leave the callback unset, and calling an empty std::function throws.
        if (unloadBag)
            unloadBag(bag);
    }
    // What the runtime does with a bag it unloads (removes and deletes it).
    std::function<void(IAssetBag*)> unloadBag;

    // Filled by position when a call is recorded, so the order of these fields matters.
    struct Call {
        std::string method;
        std::vector<IVariant> args;
        std::int32_t flags;
        ISceneFile* scene = nullptr;
    };
    struct DesktopSize {
        std::int32_t width;
        std::int32_t height;
        bool redraw;
    };
    // Keyed by the method's full name as text, matched exactly. A handler gets the arguments only,
    // not the scene or the flags; those can be read from the record.
    std::map<std::string, Handler> handlers;
    std::vector<Call> calls;
    std::vector<ISceneGNode*> inputChanges;
    ISceneGraphFactory* factory = nullptr;
    ISceneFile* current = nullptr;
    IOvoInterpreter* ovo = nullptr;
    ISceneFile* desktop = nullptr;
    std::int32_t desktopWidth = 1024;
    std::int32_t desktopHeight = 768;
    std::vector<DesktopSize> desktopSizes;
    // Filled by the test and not owned here, like the other scene, node and service pointers among
    // these fields.
    std::map<std::string, ISceneFile*> graphs;
    struct Request {
        ISceneFile* graph;
        std::int32_t flags;
    };
    std::vector<Request> requests;
    bool failRequests = false;
    std::vector<std::string> fatalErrors;
    ISceneFile* beingActivated = nullptr;
    // Handed out by reference, so observers added through notifications() are the ones that
    // preRender() reaches.
    MNotificationSender frameNotifications;
    std::vector<std::string> recoverableErrors;
    bool recoverableAnswer = false;
    std::vector<std::string> messageBoxes;
    struct SentCommand {
        ISceneFile* graph;
        std::string text;
        std::int32_t value;
    };
    std::vector<SentCommand> sentCommands;
    std::vector<IAssetBag*> unloaded;
    bool routeCommands = false;
    ISceneGNode* mouseTarget = nullptr;
    ISceneGNode* mouseSubTarget = nullptr;
    ISceneGNode* keyEditControl = nullptr;
    std::int32_t runtimePhase = 0;
    IAudioMultitrackPlayer* player = nullptr;
    // Script calls and the runtime's scene duties, in the order they happened.
    std::vector<std::string> journal;

private:
    IVariant call(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args, std::int32_t flags)
    {
        // Recorded before the handler runs. Calls that the handler makes in turn therefore stand
        // after this one, and a handler that throws still leaves its entry. The arguments are
        // copied, so the record outlives the caller's list.
        calls.push_back({method.text(), args, flags, scene});
        journal.push_back(method.text());
        auto it = handlers.find(method.text());
        // With no handler the result is a default variant, so a test needs handlers just for the
        // methods whose answer matters to it.
        return it == handlers.end() ? IVariant() : it->second(args);
    }

    // Last, so that it goes first.
    ScopedInstall<ISceneRuntime*> m_install{&setSceneRuntime, this};
};

} // namespace SceneTest
