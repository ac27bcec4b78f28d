#pragma once
// What nodes and groups need of the file they belong to, of the runtime, of the
// scene-graph manager's commands and of the node classes built elsewhere
// (switches, sequences, audio tracks, screen components). Each is implemented
// by the part of the program that owns it.
#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class ISceneGNode;
class MGroup;
class ISceneGraphFactory;
class IAssetBag;
class IVisitor;
class PropertyValueList;

// The file a node belongs to (a FileBase): its node registry, resids, "Contents"
// group, global names, commands and, for scenes, deferred deletion.
class ISceneFile {
public:
    virtual ~ISceneFile() = default;

    // The file's own node.
    virtual MGroup* fileGroup() = 0;
    // The next resid to hand out; the counter moves on by one.
    virtual std::uint32_t takeNextResID() = 0;
    // Files the node under its resid unless the resid is taken or the node is the file.
    virtual bool registerNode(ISceneGNode* node) = 0;
    // Forgets the node of the resid (and a group's subtree) and unbinds it.
    virtual void unregisterNode(std::uint32_t resid) = 0;
    // The "Contents" group of a scene graph; null for other files.
    virtual MGroup* contentsGroup() = 0;
    // The node a global reference of that name points at; null when none.
    virtual ISceneGNode* findGlobalNode(NameAtom name) = 0;
    // The scene-graph manager's commands; null when the file has no manager.
    virtual class ISceneGraphCommands* commands() = 0;
    // Scenes delete removed nodes later, after the frame (other files never get this call).
    virtual void DeleteNode(ISceneGNode* node) = 0;
    // The graph's scene time and simulation step, for the frame record.
    virtual double sceneTime() = 0;
    virtual double simulationStep() = 0;
    // Where the frame's update lists the nodes to size to their parents; null
    // for files that keep no such list.
    virtual std::vector<ISceneGNode*>* sizedToParentList() { return nullptr; }
    // A node attached to the file announced changed values (a scene graph tells
    // its manager while its announcement switch is on).
    virtual void onPropertiesChanged(ISceneGNode*, const PropertyValueList&) {}
};

// Commands of the scene-graph manager, executed (and undoable) there.
class ISceneGraphCommands {
public:
    virtual ~ISceneGraphCommands() = default;
    // Adds the nodes to the group at the index (-1 appends).
    virtual bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) = 0;
    // Moves the nodes from their parents into the group at the index (-1 appends).
    virtual bool moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index) = 0;
};

// An input event of the runtime's queue.
class IEvent;
class IOvoInterpreter;
class IAudioMultitrackPlayer;

// A text command for a tool, "target.command", with the node that sent it. The
// text splits at its first '.', line feed, carriage return or ';' (which belongs
// to neither part); without one the whole text is the target. The two words are
// 0 until a tool takes the command (the first becomes 1, the second 0); a drop
// target puts its result there.
struct ToolCommand {
    ToolCommand() = default;
    explicit ToolCommand(const TWString& text, ISceneGNode* sender = nullptr);
    // Commands that carry more (a drag's) derive from it.
    virtual ~ToolCommand() = default;
    ToolCommand(const ToolCommand&) = default;
    ToolCommand& operator=(const ToolCommand&) = default;

    // The target; when empty the sender's name; without a sender "NoCmdName".
    TWString getTarget() const;

    TWString text; // the whole text as given
    TWString target;
    TWString command;
    ISceneGNode* sender = nullptr; // not owned
    std::int32_t word1 = 0;
    std::int32_t word2 = 0;
};

// A scene graph with flags, queued for the runtime's next frame.
struct SceneRequest {
    static constexpr std::int32_t Submit = 0x01;         // becomes the desktop scene
    static constexpr std::int32_t Preempt = 0x04;        // the desktop scene it replaces is put aside
    static constexpr std::int32_t Restore = 0x08;        // a scene put aside comes back
    static constexpr std::int32_t AnnounceLoaded = 0x10; // only "SceneLoaded" is announced

    ISceneFile* graph = nullptr;
    std::int32_t flags = 0;
};

// What the runtime is doing: which step of its frame runs (0 outside a frame).
namespace RuntimePhase {
inline constexpr std::int32_t Idle = 0;
inline constexpr std::int32_t SceneRequests = 1;
inline constexpr std::int32_t Input = 2;
inline constexpr std::int32_t TearingDown = 3; // terminating and deleting its scenes
inline constexpr std::int32_t InputStart = 4;
inline constexpr std::int32_t Clocks = 5;
inline constexpr std::int32_t Updates = 6;
inline constexpr std::int32_t BeforeDrawing = 7;
inline constexpr std::int32_t Drawing = 8;
inline constexpr std::int32_t FinishDrawing = 9;
inline constexpr std::int32_t Presenting = 10;
} // namespace RuntimePhase

// What the scene graph asks of the runtime.
class ISceneRuntime {
public:
    virtual ~ISceneRuntime() = default;

    // Calls a method of the scene's script object; an IException passes to the
    // caller, anything else ends the program.
    virtual IVariant InvokeMethod(NameAtom method, ISceneFile* scene, NameAtom signature, const VArray& args,
                                  std::int32_t flags) = 0;
    // The direct call; exceptions pass to the caller.
    virtual IVariant invokeNodeMethod(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args,
                                      std::int32_t flags) = 0;
    virtual bool hasNodeMethod(NameAtom method, ISceneFile* scene) = 0;
    // A node stopped taking input: the keyboard focus, key receiver and edit
    // control inside its subtree let go.
    virtual void onNodeDisabled(ISceneGNode* node) = 0;
    virtual ISceneGraphFactory* nodeFactory() = 0;
    virtual ISceneFile* currentSceneGraph() = 0;
    virtual void setCurrentSceneGraph(ISceneFile* graph) = 0;
    // Reports an error the program cannot go on from: the user is told and the
    // main loop ends at its next pass. It returns: the caller leaves its work in
    // a safe state.
    virtual void FatalError(const TWString&) {}
    // Shows a script error (the text is complete: "Script Error: " and the
    // report) to a developer user; the interpreter asks isDeveloperUser first.
    virtual void ScriptError(const TWString&) {}
    // Whether the logged-in user is a developer.
    virtual bool isDeveloperUser() { return false; }

    // Calls a method of the graph's script object with the text (a script string,
    // when given) and the value, under the interpreter's lock; failures as for
    // InvokeMethod. The empty value while shutting down or without a script object.
    virtual IVariant InvokeMethodWithValue(NameAtom method, ISceneFile* graph, const TWString* text,
                                           std::int32_t value, std::int32_t flags) = 0;
    // The Ovo interpreter the runtime made; null before it exists and after it is gone.
    virtual IOvoInterpreter* interpreter() = 0;
    // The scene that currently fills the desktop; null when none.
    virtual ISceneFile* desktopScene() = 0;
    // The logical desktop size.
    virtual void desktopSize(std::int32_t& width, std::int32_t& height) = 0;
    // Changes the logical desktop size and tells the desktop scene (setDesktopSize);
    // false when the size is the one it has.
    virtual bool SetDesktopSize(std::int32_t width, std::int32_t height, bool redraw) = 0;
    // The scene graph of a dotted name, found or made; "DefaultDesktopScene" names
    // the scene that stands in when nothing else fills the desktop.
    virtual ISceneFile* getSceneGraph(NameAtom dottedName) = 0;

    // --- Running scenes.
    // Queues a request for the graph (SceneRequest flags) under the queue's
    // lock; the runtime handles it in its next frame. Safe from any thread.
    virtual void postSceneRequest(ISceneFile* graph, std::int32_t flags) = 0;
    // The scene that is activating or deactivating now; null clears it.
    virtual void setSceneBeingActivated(ISceneFile* scene) = 0;
    // The runtime's notifications of the frame; "PreRender" goes out once per
    // frame before drawing.
    virtual ANotificationSender& notifications() = 0;
    // Reports an error in a message box and returns; the program goes on. The
    // answer is the report's.
    virtual bool RecoverableError(const TWString& text) = 0;
    // A message box of the kind (MessageBoxKind).
    virtual void showMessageBox(const TWString& title, const TWString& text, std::int32_t kind) = 0;
    // The scene script's "OnUpdateTraversal", with the scene's name.
    virtual void callUpdateTraversal(ISceneFile* scene) = 0;
    // The scene's cursor component changed: while the pointer is over the
    // scene it becomes the custom cursor (none restores the default pointer).
    virtual void applySceneCursor(ISceneFile* scene) = 0;
    // The node under the pointer and the node under it inside that one (either may be null).
    virtual void getMouseTargets(ISceneGNode*& target, ISceneGNode*& subTarget) const
    {
        target = subTarget = nullptr;
    }
    // The edit control that keys go to; null when none.
    virtual ISceneGNode* getKeyEditControl() const { return nullptr; }
    // The runtime's input bookkeeping for nodes: the pointer capture (a null
    // component means the node under the pointer; false when another holds it,
    // or on release by a non-holder), the dragged component, and the clean-up
    // of a component that leaves the tree or is destroyed.
    virtual bool CaptureMouse(bool /*capture*/, ISceneGNode* /*component*/) { return false; }
    virtual void setDragComponent(ISceneGNode* /*component*/) {}
    virtual void releaseMouseTarget(ISceneGNode* /*component*/) {}
    virtual void onComponentRemoved(ISceneGNode* /*component*/) {}
    // Calls the scene's script input handler for the event; true when it answered.
    virtual bool dispatchScriptInput(ISceneGNode* /*component*/, IEvent* /*event*/) { return false; }
    // Routes a command that the scene did not handle; true when handled.
    virtual bool sendCommand(ISceneFile* scene, const ToolCommand& command) = 0;
    // What the runtime is doing (RuntimePhase).
    virtual std::int32_t phase() const = 0;
    // The player of the program's sound; null when there is none.
    virtual IAudioMultitrackPlayer* audioPlayer() = 0;
    // Removes and deletes a bag that nobody holds any longer.
    virtual void unloadAssetBag(IAssetBag* bag) = 0;
    // The asset bag of the project and name (a dotted name carries its own
    // project), found among the loaded files or made, not loaded; null when a
    // file of that name is no bag. By default through the node factory.
    virtual class ISceneGraph* openAssetBag(NameAtom project, NameAtom name);
};

namespace MessageBoxKind {
inline constexpr std::int32_t Error = 1;
} // namespace MessageBoxKind

// The one runtime; null until the runtime installs itself (nodes then run no scripts).
ISceneRuntime* sceneRuntime();
// Returns the one installed before (install with ScopedInstall).
ISceneRuntime* setSceneRuntime(ISceneRuntime* runtime);

// A dotted graph name ("Project.Name") carries its own project: the part before
// the last dot replaces the project, the rest becomes the name.
void splitDottedName(NameAtom& project, NameAtom& name);

// Logs the text and hands it to the runtime's FatalError, which tells the user
// and ends the main loop; returns then, and the caller leaves its work safe.
// Without a runtime nobody can end the program in order: it aborts.
void sceneFatalError(const TWString& text);

class INodeRecordFile;
class Storage;

// The stored fields of a switch, which the proto node stores too: the initial
// active index, the trigger-on flag and the trigger result. Files older than
// kSwitchWithoutExtraWord carry one more integer after them.
inline constexpr std::uint32_t kSwitchWithoutExtraWord = 0x90015;
struct SwitchRecord {
    std::int32_t initialActive = 0;
    std::int32_t triggerOn = 0;
    std::int32_t triggerResult = 0;
    void write(Storage& storage) const;
    void read(INodeRecordFile& file, Storage& storage);
};

// Switches, sequences and proto nodes: the child that is shown.
class ISwitchChildren {
public:
    virtual ~ISwitchChildren() = default;
    virtual void makeActiveChild(ISceneGNode* child, std::int32_t flags) = 0;
};

// Switches and proto nodes: the node the group currently stands for (its
// active child), null when it has none.
class AProxyProtocol {
public:
    virtual ~AProxyProtocol() = default;
    virtual ISceneGNode* proxiedNode() const = 0;
};

// Proto references: the cached link to the referenced component is forgotten, so
// that it is resolved again (a pinned reference keeps it).
class IProtoRefLink {
public:
    virtual ~IProtoRefLink() = default;
    virtual void relink() = 0;
};

// Sequences: how long each child is held (-1 or the child count: the last child).
class ISequenceHoldCounts {
public:
    virtual ~ISequenceHoldCounts() = default;
    virtual std::int32_t getHoldCount(std::int32_t index) = 0;
    virtual void setHoldCount(std::int32_t index, std::int32_t count) = 0;
};

// The kinds QueryInterface answers, with what it hands out for each.
namespace QueryKind {
inline constexpr std::int32_t Joint = 4;            // IPositioned*
inline constexpr std::int32_t Group = 5;            // MGroup*
inline constexpr std::int32_t Behavior = 7;         // MBehavior*
inline constexpr std::int32_t CommandTarget = 9;    // ICommandTarget*
inline constexpr std::int32_t Proxy = 10;           // AProxyProtocol*
inline constexpr std::int32_t ScreenComponent = 12; // ISceneGNode* (the component)
inline constexpr std::int32_t SizeMove = 17;        // IPositioned*
} // namespace QueryKind

// Joints and size-move components: their position in the parent's coordinates.
class IPositioned {
public:
    virtual ~IPositioned() = default;
    virtual void getPosition(float& x, float& y) const = 0;
};

} // namespace TW
