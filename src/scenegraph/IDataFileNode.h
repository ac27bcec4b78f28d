#pragma once
// The data-file node (class 81): refers to a data file of the scene's content and,
// when it becomes active, loads the file's label and payload into memory. The
// file is read through the store chain; a missing or corrupt file is fetched
// again through the asset distribution and read again, three reads at most.
// Stored after the node part: the file reference (an index into the file's
// file-version table).
//
// The 'DATA' file, through a Storage with compact integers: the signature
// "DATA" and the format version 0x00010000 (4 bytes each, most significant
// first), the data version (4 bytes, most significant first), the label (a
// string), the payload size (compact signed) and the payload bytes.
#include "assets/FileRef.h"
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class IDataFileNode : public ISceneGNode {
public:
    static constexpr std::uint32_t kSignature = 0x44415441; // "DATA"
    static constexpr std::uint32_t kFormatVersion = 0x00010000;
    // The error of a file that is not a 'DATA' file of this format.
    static constexpr int kCorruptFile = 4101;
    static constexpr int kReadAttempts = 3;

    explicit IDataFileNode(const char* name = nullptr);
    // The node part, the file reference, the label and a copy of the payload.
    IDataFileNode(const IDataFileNode& other) = default;
    IDataFileNode& operator=(const IDataFileNode&) = delete;

    void Write(INodeRecordFile& file, Storage& storage) override;
    // Drops any payload. An index that names no file of the table throws
    // IException AssetError::CorruptFile.
    void Read(INodeRecordFile& file, Storage& storage) override;
    // True at once with a payload. Without a file name: whether the version word
    // is non-zero. Otherwise the file is read; a non-zero data version becomes the
    // version word and the answer is true.
    bool LoadDependency() override;
    // The file with the version word and a second word of 0; the filter is not asked.
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override { return new IDataFileNode(*this); }
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    // Filename (a text) and Version (the version word); FileVer both.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // Reads the 'DATA' file into the label and payload; the data version read,
    // or 0 (the node then has no payload). A corrupt or missing file is logged,
    // fetched again and read again while attempts are left.
    std::uint32_t ReadCache(const TWString& fileName, std::int32_t version);

    TWString GetFileName() const override { return m_file.GetFileName(); }
    const FileRef& fileRef() const { return m_file; }
    void setFileRef(const FileRef& ref) { m_file = ref; }
    const TWString& label() const { return m_label; }
    bool hasPayload() const { return m_hasPayload; }
    const std::vector<std::uint8_t>& payload() const { return m_payload; }
    std::int32_t payloadSize() const { return static_cast<std::int32_t>(m_payload.size()); }

private:
    // One read of the file; throws what the store or the format raises.
    std::uint32_t readFile(Storage& storage);
    void dropPayload();

    FileRef m_file;
    TWString m_label = "<empty>";
    std::vector<std::uint8_t> m_payload;
    bool m_hasPayload = false;
};

// The node factory's maker of class 81.
ISceneGNode* makeDataFileNode();

} // namespace TW
