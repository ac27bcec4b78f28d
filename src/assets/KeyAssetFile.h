#pragma once
// The envelope at the head of every scene, asset bag, character and compiled class
// file: signature, format version, revision, and the tables that the body refers to
// by index (strings, file versions, classes, subkeys, key map, dependencies, node
// references).
//
// A KeyAssetFile is a Storage wrapped around the file's own storage. Made over a
// readable storage it reads and checks the whole envelope at once; afterwards every
// read and write goes straight through to the inner storage, where the body follows
// the envelope. The inner storage is not owned.
#include "assets/AssetKind.h"
#include "assets/FileRef.h"
#include "assets/StringTable.h"
#include "foundation/NameAtom.h"
#include "foundation/Storage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace TW {

class AConfigFile;

// One dependency: an asset bag (or asset) of a project, limited to some of its keys
// (an empty list stands for all of them).
struct PbvEntry {
    std::vector<TWString> keys;
    std::uint32_t version = 0;
    NameAtom name;
    NameAtom project;

    bool sameDependency(const PbvEntry& o) const { return project == o.project && name == o.name; }
    bool sameRef(const PbvEntry& o) const { return sameDependency(o); }
    // Unless an equal name is there already.
    void addMemberName(const TWString& key);
    void addMemberNames(const std::vector<TWString>& list);
    void raiseVersion(std::uint32_t v) { version = std::max(version, v); }
    // Another entry of the same reference: the names united (an empty list, on
    // either side, stands for the whole asset and stays empty), the version raised.
    void mergeFrom(const PbvEntry& o);
};
// The dependency table's entry as the asset descriptions' subsets see it.
using AssetSubsetRef = PbvEntry;

struct KeyAssetClass {
    NameAtom name;
    std::uint32_t version = 0;
    bool script = true;
};

struct KeyAssetNodeRef {
    NameAtom name;
    // Bit 0 always; bits 1 and 2 as the node-reference node gives them.
    std::uint32_t flags = 1;
};

// Orders atoms by their text, byte by byte (the empty name first).
struct AtomTextLess {
    bool operator()(NameAtom a, NameAtom b) const { return a.view() < b.view(); }
};

class KeyAssetFile : public Storage {
public:
    using Kind = AssetKinds::Kind;
    using enum AssetKinds::Kind;

    static constexpr std::uint32_t RuntimeFormatVersion = 0x00090028;

    using KeyMap = std::map<TWString, std::vector<std::int32_t>>;
    // Subkey -> dependencies; entries of one subkey keep their order.
    using DependencyMap = std::multimap<NameAtom, PbvEntry, AtomTextLess>;

    // The signature a kind expects ("CHAR", "SCEN", "ASBG", 0xCAFEB0EF); 0 (no check)
    // for any other kind.
    static std::uint32_t signatureOf(int kind);

    // Takes the writing flag of inner; a reading file reads its envelope here, and
    // whatever that throws leaves the constructor.
    KeyAssetFile(Storage* inner, std::uint32_t revision, int kind);
    ~KeyAssetFile() override;
    KeyAssetFile(const KeyAssetFile&) = delete;
    KeyAssetFile& operator=(const KeyAssetFile&) = delete;

    // Reads the envelope. A wrong signature throws AssetError::WrongSignature; a
    // newer major format posts ("Runtime", "VersionMismatch") and throws
    // AssetError::RuntimeVersion; a key index that names no file, or an inner storage
    // that runs dry, throws AssetError::CorruptFile. A name index beyond the string
    // table reads as the empty name: stored files carry such indexes.
    void readHeader();
    // Writes the envelope from the tables, in this runtime's format. The body
    // follows through this same storage.
    void write();

    // Storage: straight through to the inner storage, except seeking.
    std::size_t write(const void* data, std::size_t n) override;
    // A short answer of the inner storage (a file that ends early) throws
    // AssetError::CorruptFile: the envelope and the body are never read short.
    std::size_t read(void* data, std::size_t n) override;
    std::uint64_t size() override;
    std::uint64_t position() override;
    // Throws AssetError::SeekNotImplemented.
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return false; }

    Storage* inner() const { return m_inner; }
    std::uint32_t revision() const { return m_revision; }
    // As read; 0 for a file being written.
    std::uint32_t formatVersion() const { return m_formatVersion; }
    int kind() const { return m_kind; }
    std::uint32_t expectedSignature() const { return m_expectedSignature; }

    StringTable& strings() { return m_strings; }
    const StringTable& strings() const { return m_strings; }
    const std::vector<KeyAssetClass>& classes() const { return m_classes; }
    const std::vector<TWString>& subkeys() const { return m_subkeys; }
    const KeyMap& keyMap() const { return m_keyMap; }
    const FileRefList& files() const { return m_files; }
    const DependencyMap& dependencies() const { return m_dependencies; }
    const std::vector<KeyAssetNodeRef>& nodeRefs() const { return m_nodeRefs; }

    // Empties the file-version table, the string table and the dependencies; the
    // classes, subkeys, key map and node references stay.
    void resetTables();
    // Replaces the classes and adds their names to the string table.
    void setClassTable(const std::vector<KeyAssetClass>& classes);
    void getSubkeys(std::vector<TWString>& out) const { out = m_subkeys; }
    void setSubkeys(const std::vector<TWString>& subkeys) { m_subkeys = subkeys; }

    // Enters the key (emptying an existing list) and lists under it the table index
    // of every reference, each added to the table first (addFile).
    void setKeyFiles(const TWString& key, const FileRefList& refs);
    // Adds a reference to the file-version table: a name already present keeps the
    // larger version, any other is appended. Gives the entry's index.
    std::int32_t addFile(const FileRef& ref);
    // The entry at an index; one that names no entry throws AssetError::CorruptFile.
    const FileRef& fileAt(std::uint32_t index) const;
    // The index of the first entry of that name (byte for byte), or -1.
    std::int32_t indexOfFile(const FileRef& ref) const;
    // A non-empty key: the files listed under it (an unknown key is entered with an
    // empty list). The empty key: every file of a scene's table; nothing for other
    // kinds.
    void getKeyFiles(FileRefList& out, const TWString& key);
    void getKeys(std::vector<TWString>& out) const;

    // A dependency of a prototype reference: nothing when project is null; kept
    // only for a non-empty project and name. key may be null (all keys).
    void addDependency(NameAtom project, NameAtom name, const TWString* key, std::uint32_t version, NameAtom subkey);
    void addNodeRef(NameAtom name, bool bit1, bool bit2);
    // The dependencies of one subkey (of all when subkey is null or empty), merged by
    // project and name, followed by the non-script classes of dotted names.
    void getDependencies(std::vector<PbvEntry>& out, NameAtom subkey) const;

private:
    void insertDependency(NameAtom subkey, PbvEntry entry);
    void readStrings();
    void readFiles();
    void readClasses();
    void readSubkeys();
    void readKeyMap();
    void readDependencies();
    void readNodeRefs();
    void writeDependencies();

    Storage* m_inner;
    std::uint32_t m_expectedSignature;
    std::uint32_t m_formatVersion = 0;
    std::uint32_t m_revision;
    StringTable m_strings;
    std::vector<KeyAssetClass> m_classes;
    std::vector<TWString> m_subkeys;
    KeyMap m_keyMap;
    FileRefList m_files;
    DependencyMap m_dependencies;
    std::vector<KeyAssetNodeRef> m_nodeRefs;
    int m_kind;
};

// ---- The runtime's format version and the one the server publishes

// 0x00090028.
std::uint32_t getRuntimeFormatVersion();
// The server's last answer; this runtime's own until one arrives.
std::int32_t getServerRTFormatVersion();
// Stores a new value; a value above this runtime's, with notify, first posts
// ("Runtime", "VersionMismatch"). Always false.
bool setServerRTFormatVersion(std::int32_t version, bool notify);
// Asks the supervisor service for its published version and passes it on to
// setServerRTFormatVersion: at once (answering false, also when the question failed,
// which is logged), or with async as background work on the policy "pool" (true once
// queued).
bool checkServerRTFormatVersion(bool async, bool notify);
// How the service layer answers the question above; without one the question fails.
// Returns the one installed before (install with ScopedInstall).
std::function<std::int32_t()> setPubRTFormatVersionQuery(std::function<std::int32_t()> query);

// Posts ("Runtime", "VersionMismatch") with {"message": "Runtime is wrong version.", "priority": 0}.
void postRuntimeVersionMismatch();

// ---- Names of asset files

// The name of the asset of that dotted name and kind ('.' becomes '\'): "TW\" +
// name + ".irt" for a scene, ".iab" for an asset bag, nothing for a character,
// "TW\classes\" + name + ".twcls" for a class, the project folder + "\" + name +
// ".aut"/".aab" for authoring. Other kinds leave out's name. out's version becomes
// version in every case.
void makeFileName(const TWString& name, std::int32_t version, int kind, FileRef& out);
// Old resampled audio names: "..._22k.wav.pcm" (any case) becomes "....wav.pcm".
bool convertFileVer(TWString& name);

// The folder of authoring files: [AppConfig] ProjDir, read at start-up. Its default
// here is the folder "Projects/TW" in the user's home folder.
TWString defaultProjectFolder();
TWString projectFolder();
void setProjectFolder(const TWString& folder);
void readProjectFolder(AConfigFile& config);

} // namespace TW
