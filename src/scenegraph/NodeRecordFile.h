#pragma once
// What a node record needs of the file that reads or writes it: the format
// version, the string table, the file-version table and the nodes that child
// references name. The file body implements it over its key asset file.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

class ISceneGNode;
class NodeRefTable;
class Storage;
struct FontDesc;
struct FontStyle;

// Format versions at which node records changed.
namespace RecordFormat {
inline constexpr std::uint32_t ScriptHandlers = 0x9000D;   // baseflags 0x2000 kept from here on
inline constexpr std::uint32_t MaxChildren = 0x90013;      // groups store maxChildren
inline constexpr std::uint32_t AuthoringOnly = 0x90012;    // AuthoringOnlyNode kept from here on
inline constexpr std::uint32_t DynamicVariables = 0x90015; // the dynamic variable count is stored
inline constexpr std::uint32_t CompactPropertyIds = 0x90016; // stored property ids are compact
inline constexpr std::uint32_t Current = 0x90028;
} // namespace RecordFormat

inline constexpr std::uint32_t kNoFileIndex = 0xFFFFFFFFu;

class INodeRecordFile {
public:
    virtual ~INodeRecordFile() = default;

    // The format version of the file being read; the runtime's own when writing.
    virtual std::uint32_t formatVersion() const = 0;

    // String table. indexOfString answers 0 for a name not in the table (entry 0
    // is the empty string). stringAt of an index beyond the table: entry 0.
    virtual std::uint32_t indexOfString(NameAtom name) const = 0;
    virtual NameAtom stringAt(std::uint32_t index) const = 0;
    // Entry 0 for an index beyond the table, also while a file body is read: the
    // readers of pins, connections, global references and script nodes keep bad
    // indexes inside. A table with no entry at all throws a corrupt-file IException.
    virtual NameAtom stringOrFirst(std::uint32_t index) const { return stringAt(index); }
    virtual void addString(NameAtom name) = 0;

    // File-version table. indexOfFile finds by name alone (kNoFileIndex when
    // absent); fileAt is false for an index beyond the table; addFile keeps the
    // larger version for a name already present.
    virtual std::uint32_t indexOfFile(const TWString& name) const = 0;
    virtual bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const = 0;
    virtual void addFile(const TWString& name, std::int32_t version) = 0;

    // The node registered under the resid, or a new empty node of the class
    // registered under it. Throws IException when the class cannot be made.
    virtual ISceneGNode* lookupOrCreate(std::int32_t classId, std::uint32_t resid) = 0;
    // The node registered under the resid, or null; nothing is made.
    virtual ISceneGNode* findNode(std::uint32_t) const { return nullptr; }

    // The file's references to nodes, through which holders are stored by number;
    // null when the file keeps none.
    virtual NodeRefTable* nodeRefTable() { return nullptr; }

    // Font and style tables, filled while a file body is read or written. add
    // answers the id of an equal record or adds one (-1 when the file keeps no
    // table); find answers the id of an equal record or -1; at answers the record
    // under the id, or the default record for an id the table does not hold.
    virtual std::int32_t addFont(const FontDesc&) { return -1; }
    virtual std::int32_t findFont(const FontDesc&) const { return -1; }
    virtual const FontDesc& fontAt(std::int32_t id) const;
    virtual std::int32_t addStyle(const FontStyle&) { return -1; }
    virtual std::int32_t findStyle(const FontStyle&) const { return -1; }
    virtual const FontStyle& styleAt(std::int32_t id) const;
};

// Refuses a stored count (IException AssetError::CorruptFile) that needs more
// bytes than the storage has left, at least minBytesEach per element, before
// anything is allocated for it. A storage that cannot tell what is left passes.
void checkStoredCount(Storage& storage, std::uint64_t count, std::uint64_t minBytesEach, const char* what);

} // namespace TW
