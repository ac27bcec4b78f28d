#pragma once
// The scene graph of an asset bag file: a library of reusable content that
// scenes copy from rather than run. Its "Contents" group holds one group per
// key, and a key may hold sub-key groups. An external reference of a scene gets
// the bag from the runtime, holds it (acquire), loads it once and has it copy a
// key into itself; when the last holder lets go the runtime unloads the bag.
//
// A bag of the nested form (baseflags bit 0x1) keeps its keys deeper below
// "Contents" (see getKeys and registerStrings), cannot change its sub-key list,
// and its copied keys do not load their dependencies.
//
// The bag's sub-key list travels in the key asset file's envelope; before the
// bag is written each key's file references become the envelope's key map.
//
// Bags are loaded, copied from and released on the main thread.
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/SimulationTime.h"

#include <cstdint>
#include <vector>

namespace TW {

class IAssetBag : public ISceneGraph {
public:
    // baseflags bit of the nested form.
    static constexpr std::uint16_t kNestedForm = 0x1;
    // Read attempts of LoadAssetBag, with a fresh download between them.
    static constexpr int kLoadAttempts = 2;

    explicit IAssetBag(const char* name = nullptr, IVisitor* loadVisitor = nullptr);
    // The scene-graph part, initialized and a fresh clock; no holders, no sub-keys.
    IAssetBag(const IAssetBag& other);
    IAssetBag& operator=(const IAssetBag&) = delete;
    ~IAssetBag() override;

    // --- Finding, holding and letting go.
    // The bag of that project and name among the loaded files, made when missing
    // (with the runtime's factory when none is given). A bag without a manager
    // gets a plain one; the runtime is filled in. Null when a file of that
    // project and name is not a bag.
    static IAssetBag* findOrCreateBag(NameAtom project, NameAtom name, ISceneGraphFactory* factory = nullptr);
    // One more holder; a null bag is ignored.
    static void acquire(IAssetBag* bag);
    // One holder less; when none is left the runtime unloads (deletes) the bag.
    // A null bag, or one that nobody holds, is ignored.
    static void release(IAssetBag* bag);
    std::int32_t useCount() const { return m_useCount; }

    // --- Loading.
    // Reads the bag once: the visitor becomes the load visitor; a bag read
    // already answers true (with submit, its "SceneLoaded" is announced). Else
    // its run-time file is read through the store chain, with one fresh download
    // when the first read fails. False when the file cannot be opened or read.
    // With submit, a read bag is posted to the runtime for submission.
    bool LoadAssetBag(IVisitor* visitor, bool submit);

    // --- Keys.
    // Clones the children of the key group (or of its sub-key group, for a
    // sub-key other than the empty atom) into the target, which takes the
    // group's location; then the target's tree is unsaved (the target itself
    // keeps its own saved bit) and, unless the bag is nested, loads its
    // dependencies. A missing name copies nothing. Without a contents group the
    // runtime reports "Asset Bag '<project>.<name>' not found" and its answer is
    // returned.
    bool copyKey(NameAtom key, NameAtom subkey, MGroup* target);
    // Appends the names of the key groups in order.
    void getKeys(std::vector<TWString>& out);
    // The key groups: the children of the contents group, or for the nested form
    // those of Contents' first child's first child's first child.
    std::vector<ISceneGNode*> keyGroups();

    // --- Sub-keys.
    const std::vector<TWString>& subkeys() const { return m_subkeys; }
    // Nothing for the nested form. The text is split at ',' (blanks and empty
    // fields dropped). A name new to the list (ignoring case) gets a new group in
    // every key group that lacks a child of that name; an old name the text no
    // longer has (ignoring case) loses its child in every key group and the
    // property "Subkey List" is announced. Changes run as the manager's commands.
    void setSubkeyList(const TWString& text);
    // The sub-keys joined with ",".
    TWString subkeyListText() const;
    bool isNestedForm() const { return (m_baseflags & kNestedForm) != 0; }
    bool isInitialized() const { return m_initialized; }
    ISimulationTime& clock() { return m_clock; }

    // --- Node operations.
    // The scene graph's, then the envelope is let go.
    void Write(INodeRecordFile& file, Storage& storage) override;
    // The scene graph's; the sub-keys come from the envelope, which is then let go.
    void Read(INodeRecordFile& file, Storage& storage) override;
    // The clock advances to the application clock; the group updates with the
    // bag's scene time, step and graph.
    void Update(UpdateFrame& frame) override;
    // Activating resets the clock; the tree is (de)activated and announced even
    // when the bag already is in that state.
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    // The scene graph's strings, then the envelope takes the sub-keys and, for
    // each key group in order, its file references (one per name, the larger
    // version; through the process's file replacements) as the key's map entry.
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // Version (162), Subkey List (188), Extends (228; empty, writes ignored),
    // then the group's.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    // The bag's own properties first; the group's when none of those matched or
    // all are asked for.
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // --- File operations.
    int GetFileType() const override { return KeyAssetFile::AssetBag; }
    double sceneTime() override { return m_clock.msOfDay(); }
    double simulationStep() override { return m_clock.lastStep(); }

    // --- Scene graph operations.
    MGroup* GetViewGroup() override { return viewGroupChild(); }
    ISceneGNode* GetDefaultView() override { return firstViewChild(); }
    bool isRunning() const override { return !m_clock.paused(); }
    bool isPaused() const override { return m_clock.paused(); }
    bool resumeAt(std::int32_t time) override;
    // Pauses the clock; with pauseAudio the audio tracks below the contents too.
    bool Pause(bool pauseAudio) override;
    // Resumes the clock; with resumeAudio, once it runs again, the audio tracks.
    bool Resume(bool resumeAudio, std::int32_t time) override;
    bool Stop() override;
    // Resets the clock and activates the tree again.
    bool Restart() override;
    ISimulationTime* GetSimulationTime() override { return &m_clock; }
    void GetSceneTime(std::int32_t& out) override { out = m_clock.msOfDay(); }
    // The bag's "OnCommand" handler when it has script classes; else the runtime routes it.
    bool HandleCommand(const ToolCommand& command) override;
    // InitNew, the update traversal on, the script class made when missing. True.
    bool DataLoaded() override;
    // The manager's reload of a bag: LoadAssetBag.
    bool runLoadStages(IVisitor* visitor, bool addToReadyToRun, bool loadDependencies) override;
    // Reads the bag again from its file (LoadAssetBag); the contents stay visible
    // when they were. True.
    bool Reload(IVisitor* visitor, bool submit) override;
    // Replaces the content with the storage's, brings the bag's assets local
    // (a failed dependency is shown to the user) and loads the dependencies.
    // False when the storage cannot be read (the bag is then empty).
    bool LoadSceneFromStorage(Storage& storage, IVisitor* visitor) override;
    // Nobody holds the bag.
    bool isDisposable() const override { return m_useCount == 0; }
    // Once: the standard groups made when missing ("Contents" as a proto node),
    // appended through one add command; prepared; firstTime forgets the
    // registered nodes. No default view, no global references.
    void InitNew(bool firstTime) override;

private:
    // Deletes every child and forgets every registered node and node reference.
    void discardContent();
    MGroup* contents();
    // The key groups below which sub-key groups live (every child group of Contents).
    std::vector<MGroup*> subkeyParents();
    ISGMgr& commandManager();

    std::int32_t m_useCount = 0;
    std::vector<TWString> m_subkeys;
    bool m_initialized = false;
    ISimulationTime m_clock;
};

// The node factory's maker of bags (class 3).
ISceneGNode* makeAssetBagNode();

} // namespace TW
