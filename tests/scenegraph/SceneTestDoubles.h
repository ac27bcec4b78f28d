#pragma once
// Test doubles of what nodes and groups talk to: the file that records are read
// from and written to, the file a tree belongs to, the runtime's script calls,
// the canvas, pins, and nodes of classes that other libraries build (switches,
// sequences, audio tracks, a visual leaf and a node with a task of its own).
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PinServices.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

inline const ISceneGNodeClassDescription* classDescription(std::int32_t classId)
{
    NodeClassRegistry::registerAll();
    return NodeClassRegistry::descriptionById(classId);
}

// The file side of records: a string table, a file-version table and the nodes
// of child references, made through the node factory.
class RecordFile : public INodeRecordFile {
public:
    RecordFile(ISceneGraphFactory& factory, std::uint32_t version, std::vector<std::string> strings = {""})
        : m_factory(factory), m_version(version)
    {
        for (const std::string& s : strings)
            m_strings.push_back(NameAtomTable::intern(s));
    }
    ~RecordFile() override
    {
        // Nodes made here that no group took are ours to delete.
        for (const auto& [resid, handle] : m_nodes) {
            ISceneGNode* node = NodeHandles::resolve(handle);
            if (node && !node->parent())
                delete node;
        }
    }

    std::uint32_t formatVersion() const override { return m_version; }
    void setFormatVersion(std::uint32_t v) { m_version = v; }
    std::uint32_t indexOfString(NameAtom name) const override
    {
        auto it = std::find(m_strings.begin(), m_strings.end(), name);
        return it == m_strings.end() ? 0 : static_cast<std::uint32_t>(it - m_strings.begin());
    }
    NameAtom stringAt(std::uint32_t index) const override
    {
        return index < m_strings.size() ? m_strings[index] : m_strings.front();
    }
    void addString(NameAtom name) override
    {
        if (std::find(m_strings.begin(), m_strings.end(), name) == m_strings.end())
            m_strings.push_back(name);
    }
    std::uint32_t indexOfFile(const TWString& name) const override
    {
        for (std::size_t i = 0; i < m_files.size(); ++i)
            if (m_files[i].first == name)
                return static_cast<std::uint32_t>(i);
        return kNoFileIndex;
    }
    bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const override
    {
        if (index >= m_files.size())
            return false;
        name = m_files[index].first;
        version = m_files[index].second;
        return true;
    }
    void addFile(const TWString& name, std::int32_t version) override
    {
        const std::uint32_t i = indexOfFile(name);
        if (i == kNoFileIndex)
            m_files.emplace_back(name, version);
        else
            m_files[i].second = std::max(m_files[i].second, version);
    }
    ISceneGNode* lookupOrCreate(std::int32_t classId, std::uint32_t resid) override
    {
        auto it = m_nodes.find(resid);
        if (it != m_nodes.end())
            if (ISceneGNode* node = NodeHandles::resolve(it->second))
                return node;
        ISceneGNode* node = m_factory.CreateNode(classId);
        if (!node)
            return nullptr;
        node->rebindResID(resid);
        m_nodes[resid] = node->handle();
        return node;
    }
    // Places a node made by the test under a resid.
    void put(std::uint32_t resid, ISceneGNode* node)
    {
        node->rebindResID(resid);
        m_nodes[resid] = node->handle();
    }
    const std::vector<NameAtom>& strings() const { return m_strings; }

private:
    ISceneGraphFactory& m_factory;
    std::uint32_t m_version;
    std::vector<NameAtom> m_strings;
    std::vector<std::pair<TWString, std::int32_t>> m_files;
    std::map<std::uint32_t, std::uint32_t> m_nodes; // resid -> handle
};

// The manager's commands, done at once and recorded.
class TestCommands : public ISceneGraphCommands {
public:
    bool addNodes(const std::vector<ISceneGNode*>& nodes, MGroup* parent, std::int32_t index) override
    {
        calls.push_back("add");
        for (ISceneGNode* n : nodes)
            parent->AddChild(n, index);
        return true;
    }
    bool moveNodes(const std::vector<ISceneGNode*>& nodes, MGroup* target, std::int32_t index) override
    {
        calls.push_back("move");
        for (ISceneGNode* n : nodes) {
            if (n->parent())
                n->parent()->RemoveChild(n, false);
            target->AddChild(n, index);
        }
        return true;
    }
    std::vector<std::string> calls;
};

// A file node: the group at the top of a tree that is also its file.
class TestFile : public MGroup, public ISceneFile {
public:
    explicit TestFile(std::int32_t classId = NodeClassId::FileBase, const char* name = "File")
        : MGroup(name), m_description(classDescription(classId))
    {
    }
    ~TestFile() override
    {
        DeleteAllChildren();
        for (ISceneGNode* n : deferred)
            delete n;
    }

    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    ISceneFile* GetFileBase() const override { return const_cast<TestFile*>(this); }

    MGroup* fileGroup() override { return this; }
    std::uint32_t takeNextResID() override { return nextResid++; }
    bool registerNode(ISceneGNode* node) override
    {
        if (node == this || registered.count(node->resid()))
            return false;
        registered[node->resid()] = node;
        return true;
    }
    void unregisterNode(std::uint32_t resid) override
    {
        auto it = registered.find(resid);
        if (it == registered.end())
            return;
        ISceneGNode* node = it->second;
        registered.erase(it);
        node->bindToScene(0, nullptr);
    }
    MGroup* contentsGroup() override { return contents; }
    ISceneGNode* findGlobalNode(NameAtom name) override
    {
        auto it = globals.find(name);
        return it == globals.end() ? nullptr : it->second;
    }
    ISceneGraphCommands* commands() override { return manager; }
    void DeleteNode(ISceneGNode* node) override { deferred.push_back(node); }
    double sceneTime() override { return 12.5; }
    double simulationStep() override { return 0.04; }

    std::uint32_t nextResid = 1;
    std::map<std::uint32_t, ISceneGNode*> registered;
    MGroup* contents = nullptr;
    std::map<NameAtom, ISceneGNode*> globals;
    ISceneGraphCommands* manager = nullptr;
    std::vector<ISceneGNode*> deferred;

private:
    const ISceneGNodeClassDescription* m_description;
};

// The runtime's script calls: handlers by full method name, every call recorded.
class TestRuntime : public ISceneRuntime {
public:
    using Handler = std::function<IVariant(const std::vector<IVariant>&)>;

    TestRuntime() { setSceneRuntime(this); }
    ~TestRuntime() override { setSceneRuntime(nullptr); }

    IVariant InvokeMethod(NameAtom method, ISceneFile* scene, NameAtom, const VArray& args, std::int32_t flags) override
    {
        return call(method, scene, args, flags);
    }
    IVariant invokeNodeMethod(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args,
                              std::int32_t flags) override
    {
        return call(method, scene, args, flags);
    }
    bool hasNodeMethod(NameAtom method, ISceneFile*) override { return handlers.count(method.text()) != 0; }
    void onInputEnabledChanged(ISceneGNode* node) override { inputChanges.push_back(node); }
    ISceneGraphFactory* nodeFactory() override { return factory; }
    ISceneFile* currentSceneGraph() override { return current; }
    void setCurrentSceneGraph(ISceneFile* graph) override { current = graph; }
    // The text, when given, goes before the value in the recorded arguments.
    IVariant InvokeMethodWithValue(NameAtom method, ISceneFile* scene, const TWString* text, std::int32_t value,
                                   std::int32_t flags) override
    {
        std::vector<IVariant> args;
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
    void SetDesktopSize(std::int32_t width, std::int32_t height, bool redraw) override
    {
        desktopSizes.push_back({width, height, redraw});
        desktopWidth = width;
        desktopHeight = height;
    }
    ISceneFile* getSceneGraph(NameAtom name) override
    {
        auto it = graphs.find(name.text());
        return it == graphs.end() ? nullptr : it->second;
    }
    void postSceneRequest(ISceneFile* graph, std::int32_t flags) override
    {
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
        recoverableErrors.push_back(text);
        return recoverableAnswer;
    }
    void showMessageBox(const TWString& title, const TWString& text, std::int32_t kind) override
    {
        messageBoxes.push_back(title + "|" + text + "|" + std::to_string(kind));
    }
    void callUpdateTraversal(ISceneFile* scene) override { journal.push_back("OnUpdateTraversal " + nameOf(scene)); }
    void setMouseComponent(ISceneFile* scene) override { journal.push_back("mouse " + nameOf(scene)); }
    bool sendCommand(ISceneFile* scene, const ToolCommand& command) override
    {
        journal.push_back("sendCommand " + nameOf(scene) + " " + command.text);
        sentCommands.push_back({scene, command.text, command.value});
        return routeCommands;
    }
    std::int32_t phase() const override { return runtimePhase; }
    IAudioMultitrackPlayer* audioPlayer() override { return player; }
    // Ends the program as the runtime does, telling why on the standard error.
    void FatalError(const TWString& text) override
    {
        std::fprintf(stderr, "FatalError: %s\n", text.c_str());
        std::fflush(stderr);
    }
    // Sends "PreRender" as the frame does before drawing.
    void preRender() { frameNotifications.notify(NameAtomTable::intern("PreRender")); }

    static std::string nameOf(ISceneFile* file)
    {
        if (!file || !file->fileGroup())
            return "-";
        return file->fileGroup()->name().text();
    }
    void unloadAssetBag(IAssetBag* bag) override
    {
        unloaded.push_back(bag);
        if (unloadBag)
            unloadBag(bag);
    }
    // What the runtime does with a bag it unloads (removes and deletes it).
    std::function<void(IAssetBag*)> unloadBag;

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
    std::map<std::string, ISceneFile*> graphs;
    struct Request {
        ISceneFile* graph;
        std::int32_t flags;
    };
    std::vector<Request> requests;
    bool failRequests = false;
    ISceneFile* beingActivated = nullptr;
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
    std::int32_t runtimePhase = 0;
    IAudioMultitrackPlayer* player = nullptr;
    // Script calls and the runtime's scene duties, in the order they happened.
    std::vector<std::string> journal;

private:
    IVariant call(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args, std::int32_t flags)
    {
        calls.push_back({method.text(), args, flags, scene});
        journal.push_back(method.text());
        auto it = handlers.find(method.text());
        return it == handlers.end() ? IVariant() : it->second(args);
    }
};

// The canvas: a clip rectangle, an image state and the drawing order.
class TestArtist : public ISceneArtist {
public:
    bool setClipRect(const IRect& r) override
    {
        clip = r;
        return !r.isEmpty();
    }
    IRect getClipRect() const override { return clip; }
    const ArtistImageState& getImageState() const override { return state; }
    ISceneImage* setImageState(const ArtistImageState& s) override
    {
        ISceneImage* previous = state.image.get();
        state = s;
        return previous;
    }

    IRect clip{0, 0, 640, 480};
    ArtistImageState state;
    std::vector<std::string> drawn;
    std::vector<IRect> clipsWhenDrawn;
};

// A visual: a rectangle in its parent's coordinates, drawn and hit in window coordinates.
class LeafNode : public ISceneGNode {
public:
    explicit LeafNode(const char* name, FRect rect = {}) : ISceneGNode(name), rect(rect) {}
    LeafNode(const LeafNode&) = default;

    ISceneGNode* Clone() const override { return new LeafNode(*this); }
    bool updateBounds(UpdateFrame& frame) override
    {
        ++boundsCalls;
        const FRect window = rect.moved(frame.transform.tx, frame.transform.ty);
        const bool changed = !(window == windowRect);
        windowRect = window;
        if (!hasFlag(NodeFlag::NotBoundsContributor))
            frame.addBounds(window);
        return changed;
    }
    void invalidate(DirtyList& dirty) override { invalidateBounds(IRect::roundedOut(windowRect), dirty); }
    bool isSizedToParent() const override { return sized; }
    void Update(UpdateFrame&) override { ++updateCalls; }
    bool tracksDirtyArea() const override { return tracked; }
    bool Draw(DrawContext& context) override
    {
        auto* artist = static_cast<TestArtist*>(context.artist);
        artist->drawn.push_back(name().text());
        artist->clipsWhenDrawn.push_back(artist->clip);
        return true;
    }
    bool HitTest(const HitPoint& point, HitTestResult& result) override
    {
        if (!IRect::roundedOut(windowRect).contains(point.x, point.y))
            return false;
        result.hit = this;
        return true;
    }

    FRect rect;
    FRect windowRect;
    bool tracked = false;
    bool sized = false;
    int boundsCalls = 0;
    int updateCalls = 0;
};

// A node with a task of its own: registered with its group when activated,
// finished when the test says so.
class TaskNode : public ISceneGNode {
public:
    explicit TaskNode(const char* name) : ISceneGNode(name) { setBaseflag(BaseFlag::SendOnFinished, true); }
    bool onActiveTraversal(bool active) override
    {
        const bool was = isActive();
        ISceneGNode::onActiveTraversal(active);
        if (active && !was) {
            NodeMessage message;
            message.origin = message.forwarder = this;
            message.code = NodeMessageCode::kRegisterTaskFinished;
            sendChildNotification(message);
        }
        return false;
    }
    bool finish() { return SignalTaskFinished(1); }
};

// A switch: remembers which child it was asked to show.
class TestSwitch : public MGroup, public ISwitchChildren {
public:
    explicit TestSwitch(const char* name, std::int32_t classId = NodeClassId::ISwitchNode)
        : MGroup(name), m_description(classDescription(classId))
    {
    }
    const ISceneGNodeClassDescription* GetClassDescription() const override { return m_description; }
    void makeActiveChild(ISceneGNode* child, std::int32_t) override { shown.push_back(child); }
    std::vector<ISceneGNode*> shown;

private:
    const ISceneGNodeClassDescription* m_description;
};

class TestSequence : public MGroup, public ISequenceHoldCounts {
public:
    explicit TestSequence(const char* name) : MGroup(name) {}
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::ISequence);
    }
    std::int32_t getHoldCount(std::int32_t index) override { return holds[index]; }
    void setHoldCount(std::int32_t index, std::int32_t count) override { holds[index] = count; }
    std::map<std::int32_t, std::int32_t> holds;
};

// An audio track: what was asked of it, in order, into a journal of the test's.
class TestAudioTrack : public IAudioTrackBase {
public:
    explicit TestAudioTrack(const char* name, std::vector<std::string>* journal = nullptr)
        : IAudioTrackBase(name), m_journal(journal)
    {
    }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        return &nodeClassDescription(NodeClass::IAudioTrack2);
    }
    void pauseAudio() override
    {
        playing = false;
        note("pause");
    }
    void resumeAudio() override
    {
        playing = true;
        note("resume");
    }
    bool isPlaying() override { return !finished; }
    void Update(UpdateFrame&) override
    {
        note("update");
        if (finishOnUpdate)
            finished = true;
    }
    bool playing = true;
    bool finished = false;
    bool finishOnUpdate = false;

private:
    void note(const char* what)
    {
        if (m_journal)
            m_journal->push_back(name().text() + " " + what);
    }
    std::vector<std::string>* m_journal;
};

// Pins: a package of named pins whose stored form is the count and the names' string indexes.
class TestPin : public IPin {
public:
    explicit TestPin(const PropertyDescriptor* d) : descriptor(d) {}
    const PropertyDescriptor* descriptorFor(NameAtom) override { return descriptor; }
    int getValues(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t) override
    {
        for (const IVariant& v : held)
            values.add(d, v);
        return static_cast<int>(held.size());
    }
    int setValues(PropertyValueIter& cursor, PropertyValueIter end) override
    {
        held.clear();
        int n = 0;
        for (; cursor != end; ++cursor, ++n)
            held.push_back(cursor->value);
        return n;
    }
    const PropertyDescriptor* descriptor;
    std::vector<IVariant> held;
};

class TestPinPackage : public IPinPackage {
public:
    explicit TestPinPackage(ISceneGNode* node) : m_node(node) {}
    void read(INodeRecordFile& file, Storage& storage) override
    {
        const std::uint32_t n = storage.readCompactUInt();
        for (std::uint32_t i = 0; i < n; ++i)
            addPin(file.stringAt(storage.readCompactUInt()));
    }
    void write(INodeRecordFile& file, Storage& storage) const override
    {
        storage.writeCompactUInt(static_cast<std::uint32_t>(pins.size()));
        for (const auto& [name, pin] : pins)
            storage.writeCompactUInt(file.indexOfString(name));

    }
    bool registerStrings(INodeRecordFile& file) override
    {
        for (const auto& [name, pin] : pins)
            file.addString(name);
        return true;
    }
    void refresh(ISceneGNode*) override { ++refreshes; }
    IPin* FindPin(NameAtom name) override
    {
        for (const auto& [pinName, pin] : pins)
            if (pinName == name)
                return pin.get();
        return nullptr;
    }
    void reset(bool) override { ++resets; }
    void updateBoundPins(ISceneGNode* origin, const PropertyValueList& values, bool onlyWhenBound) override
    {
        updates.push_back({origin, values.empty() ? 0u : values[0].id(), onlyWhenBound});
    }
    ISceneGNode* node() const override { return m_node; }

    TestPin* addPin(NameAtom name, const PropertyDescriptor* d = nullptr)
    {
        pins.emplace_back(name, std::make_unique<TestPin>(d));
        return pins.back().second.get();
    }

    struct Update {
        ISceneGNode* origin;
        std::uint32_t id;
        bool onlyWhenBound;
    };
    // In the order the pins were added.
    std::vector<std::pair<NameAtom, std::unique_ptr<TestPin>>> pins;
    std::vector<Update> updates;
    int refreshes = 0;
    int resets = 0;

private:
    ISceneGNode* m_node;
};

class TestPinFactory : public IPinPackageFactory {
public:
    TestPinFactory() { setPinPackageFactory(this); }
    ~TestPinFactory() override { setPinPackageFactory(nullptr); }
    std::unique_ptr<IPinPackage> createEmpty(ISceneGNode* node) override
    {
        return std::make_unique<TestPinPackage>(node);
    }
    std::unique_ptr<IPinPackage> createCopy(const IPinPackage& source, ISceneGNode* node) override
    {
        auto copy = std::make_unique<TestPinPackage>(node);
        for (const auto& [name, pin] : static_cast<const TestPinPackage&>(source).pins)
            copy->addPin(name, pin->descriptor)->held = pin->held;
        return copy;
    }
    std::unique_ptr<IPinPackage> createForClass(ISceneGNode* node) override
    {
        return std::make_unique<TestPinPackage>(node);
    }
};

inline const PropertyDescriptor* prop(std::uint32_t id)
{
    return propertyDescriptor(id);
}

} // namespace SceneTest
