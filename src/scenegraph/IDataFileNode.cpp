/*
 * Keeps a reference to one file and, on demand, that file's bytes in memory. Activation calls
 * LoadDependency, which goes through ReadCache to open the file from the store and readFile to
 * check and parse it; a failed read can be repeated after a fresh download. The node's own record
 * holds only an index into the record file's table of files, so registerStrings and Write have to
 * agree on when a name is present. Reading a new reference drops the payload, and so does a failed
 * read.
 */
#include "scenegraph/IDataFileNode.h"

#include "assets/AssetError.h"
#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "scenegraph/AssetGroupDownloads.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

#include <exception>

namespace TW {

namespace {

constexpr const char* kClass = "IDataFileNode";
// Corrupt files are reported at level 2.
constexpr int kCorruptLevel = LogLevel::Critical;

TWString describe(const FileRef& ref)
{
    return ref.name + " (" + std::to_string(ref.version) + ")";
}

[[noreturn]] void corrupt()
{
    throw IException(IDataFileNode::kCorruptFile, "IDataFileNode::ReadCache");
}

} // namespace

ISceneGNode* makeDataFileNode()
{
    return new IDataFileNode();
}

// Version 1 rather than 0 makes LoadDependency succeed for a node that names no file.
IDataFileNode::IDataFileNode(const char* name) : ISceneGNode(name), m_file(TWString(), 1, 0) { }

const ISceneGNodeClassDescription* IDataFileNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IDataFileNode);
}

void IDataFileNode::accept(IVisitor& visitor)
{
    visitor.visitDataFileNode(this);
}

void IDataFileNode::dropPayload()
{
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back.
    m_payload.clear();
    m_payload.shrink_to_fit();
    m_hasPayload = false;
}

// --- Record.

void IDataFileNode::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage.writeCompactUInt(m_file.name.empty() ? FileRef::NoIndex : file.indexOfFile(m_file.name));
}

void IDataFileNode::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    const std::uint32_t index = storage.readCompactUInt();
    // Built aside, so a bad index throws with m_file and the payload untouched. The size is not in
    // the record and carries over from the old reference.
    FileRef ref(TWString(), 1, m_file.size);
    if (index != FileRef::NoIndex) {
        if (!file.fileAt(index, ref.name, ref.version))
            throw IException(AssetError::CorruptFile, "IDataFileNode::Read: no file under index " +
                                                          std::to_string(index));
        if (ref.version == 0)
            ref.version = 1;
    }
    m_file = ref;
    dropPayload();
}

void IDataFileNode::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    if (!m_file.name.empty())
        file.addFile(m_file.name, m_file.version);
}

void IDataFileNode::collectDependencies(FileRefList& list, const std::vector<NameAtom>*)
{
    list.emplace_back(m_file.name, m_file.version, 0);
}

// --- Loading.

bool IDataFileNode::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    // A failed load does not change the answer of the traversal.
    if (active)
        LoadDependency();
    return result;
}

bool IDataFileNode::LoadDependency()
{
    if (m_hasPayload)
        return true;
    if (m_file.name.empty()) {
        dropPayload();
        return m_file.version != 0;
    }
    const std::uint32_t version = ReadCache(m_file.name, m_file.version);
    if (version == 0)
        return false;
    // From here on the node carries the version found in the file, which may differ from the one
    // asked for.
    m_file.version = static_cast<std::int32_t>(version);
    return true;
}

std::uint32_t IDataFileNode::readFile(Storage& storage)
{
    if (storage.readUInt32BE() != kSignature || storage.readUInt32BE() != kFormatVersion)
        corrupt();
    const std::uint32_t version = storage.readUInt32BE();
    TWString label;
    storage >> label;
    const std::int32_t size = storage.readCompactInt();
    // The size is checked before anything is allocated for it.
    const std::uint64_t total = storage.size();
    const std::uint64_t at = storage.position();
    // The position is compared with the total first, so that the subtraction cannot wrap. With 100
    // bytes in all and position 40, a size of 60 passes and 61 is corrupt.
    if (size < 0 || at > total || static_cast<std::uint64_t>(size) > total - at)
        corrupt();
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < payload.size()) {
        // A read may deliver fewer bytes than asked for; one that delivers none means the data
        // ended early.
        const std::size_t n = storage.read(payload.data() + done, payload.size() - done);
        if (n == 0)
            corrupt();
        done += n;
    }
    // The members change only after the whole payload has arrived, so a throw further up leaves no
    // half-filled node.
    m_label = std::move(label);
    m_payload = std::move(payload);
    m_hasPayload = true;
    return version;
}

std::uint32_t IDataFileNode::ReadCache(const TWString& fileName, std::int32_t version)
{
    const FileRef ref(fileName, version, 0);
    for (int attempt = 1;; ++attempt) {
        try {
            ResStorage storage(ref, false);
            storage.setCompact(true);
            // The store has no such file: it is fetched like a corrupt one.
            if (!storage.handle())
                throw IException(AssetError::FileNotFound, "Could not open " + describe(ref));
            return readFile(storage);
        } catch (const IException& e) {
            dropPayload();
            TW_LOG(kCorruptLevel, "RT", kClass, "ReadCache",
                   "Corrupt file detected: " << describe(ref) << " (" << e.message() << "). Will attempt to validate!");
            // The storage of the failed read was destroyed on the way into this handler, so the
            // download runs without it. No download follows the last attempt, and one that fails
            // ends the loop at once.
            if (attempt >= kReadAttempts || !fetchAssetFile(ref))
                return 0;
            TW_LOG(LogLevel::Note, "RT", kClass, "ReadCache",
                   "Will reattempt read with a new file for: " << describe(ref) << " (" << e.message() << ").");
        } catch (const std::exception&) {
            // Other standard exceptions, such as a failed allocation, lead to no download and no
            // second attempt.
            dropPayload();
            TW_LOG(kCorruptLevel, "RT", kClass, "ReadCache", "Unknown exception reading: " << describe(ref));
            return 0;
        }
    }
}

// --- Properties.

int IDataFileNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The base class answers first, and a null descriptor gets nothing beyond its values.
    const int base = ISceneGNode::GetProperty(d, values, flags);
    if (base != 0 || !d)
        return base;
    switch (d->id()) {
    case PropId::FileVer:
        // One request yields two entries, each under its own descriptor, hence the count of 2.
        values.add(propertyDescriptor(PropId::Filename), IVariant(m_file.GetFileName()));
        values.add(propertyDescriptor(PropId::Version), IVariant(static_cast<int>(m_file.version)));
        return 2;
    case PropId::Filename:
        return values.addOne(d, IVariant(m_file.GetFileName()));
    case PropId::Version:
        return values.addOne(d, IVariant(static_cast<int>(m_file.version)));
    default:
        return 0;
    }
}

bool IDataFileNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IDataFileNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

} // namespace TW
