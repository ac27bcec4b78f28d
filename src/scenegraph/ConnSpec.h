#pragma once
// The stored, copyable description of a pin connection: from a pin of one node
// (found by a node path, or by a node-finder query when the path is empty) to a
// pin of another, with the conversions on the way (scale and offset, a script
// method, a number format, coordinates between the nodes' spaces, values
// relative to what the target held at connect time). Wildcard ends ("Row.*")
// expand over a group's children.
//
// Stored forms: in files (compact flags with presence bits from format 0x90013,
// an older fixed form before), and a value form that lives only inside the
// running process (the atoms by process-local number).
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class Storage;

namespace ConnFlag {
inline constexpr std::uint32_t TwoWay = 0x0001;
// The target's values at connect time are added to every carried number.
inline constexpr std::uint32_t Relative = 0x0002;
// Stays connected when a node holding one of its pins is deactivated.
inline constexpr std::uint32_t Keep = 0x0004;
// Points and coordinates go from the source's parent space to the target's.
inline constexpr std::uint32_t ConvertCoordinates = 0x0008;
inline constexpr std::uint32_t CarryAtConnect = 0x0010;
// Presence bits of the stored form.
inline constexpr std::uint32_t HasFormat = 0x0020;
inline constexpr std::uint32_t HasScaleOffset = 0x0040;
inline constexpr std::uint32_t HasExpr = 0x0080;
inline constexpr std::uint32_t HasFromName = 0x0100;
inline constexpr std::uint32_t HasFromCode = 0x0200;
inline constexpr std::uint32_t HasToName = 0x0400;
inline constexpr std::uint32_t HasToCode = 0x0800;
// The script method expr decides whether the values are carried at all.
inline constexpr std::uint32_t Gate = 0x4000;
} // namespace ConnFlag

// Format versions at which the stored ConnSpec changed.
namespace ConnSpecFormat {
inline constexpr std::uint32_t PresenceBits = 0x90005; // scale and offset only when flagged
inline constexpr std::uint32_t Relative = 0x90012; // the relative flag is kept
inline constexpr std::uint32_t CompactFlags = 0x90013; // flags and codes of the current form
inline constexpr std::uint32_t CoordinateFlag = 0x90026; // the coordinates flag is kept
} // namespace ConnSpecFormat

struct ConnSpec {
    ConnSpec() = default;
    // The ends as texts (interned).
    ConnSpec(const TWString& fromNode, const TWString& fromPin, const TWString& toNode, const TWString& toPin,
             std::uint32_t ioflags = 0, float scale = 1.0f, float offset = 0.0f, const TWString& expr = TWString());
    ConnSpec(NameAtom fromNode, NameAtom fromPin, NameAtom toNode, NameAtom toPin, std::uint32_t ioflags = 0,
             float scale = 1.0f, float offset = 0.0f, const TWString& expr = TWString());

    // A code that is not empty clears that end's name.
    void setFromCode(const TWString& code);
    void setToCode(const TWString& code);
    void setFrom(const TWString& node, const TWString& pin);
    void setTo(const TWString& node, const TWString& pin);

    // The four atoms, the flags, scale, offset and the four texts.
    bool equals(const ConnSpec& other) const;
    friend bool operator==(const ConnSpec& a, const ConnSpec& b) { return a.equals(b); }

    // The file form at the file's format version.
    void Read(INodeRecordFile& file, Storage& storage);
    void Write(INodeRecordFile& file, Storage& storage) const;

    std::uint32_t ioflags = 0;
    float scale = 1.0f;
    float offset = 0.0f;
    TWString expr;
    TWString format;
    TWString toCode;
    TWString fromCode;
    NameAtom fromName;
    NameAtom fromPin;
    NameAtom toName;
    NameAtom toPin;
};

using ConnSpecList = std::vector<ConnSpec>;

// Appends unless an equal one is listed; true when appended.
bool addConnSpecUnique(ConnSpecList& list, const ConnSpec& spec);

// The most entries a stored list holds; a longer one is stored with its first ones.
inline constexpr std::size_t kMaxStoredConnSpecs = 255;

// A compact signed count, then each ConnSpec; every one read is appended (a
// count below 1 reads nothing).
void writeConnSpecList(INodeRecordFile& file, Storage& storage, const ConnSpecList& list);
void readConnSpecList(INodeRecordFile& file, Storage& storage, ConnSpecList& list);
void registerConnSpecStrings(INodeRecordFile& file, const ConnSpecList& list);

// The in-process value form; reading adds through addConnSpecUnique. An atom
// number this process never gave out reads as no atom.
void writeConnSpecValue(Storage& storage, const ConnSpecList& list);
void readConnSpecValue(Storage& storage, ConnSpecList& list);
// The value form as the bytes of a property value, and read from them (throws
// IException on damaged bytes, as readConnSpecValue).
std::vector<std::uint8_t> connSpecValueBytes(const ConnSpecList& list);
void readConnSpecValueBytes(const std::vector<std::uint8_t>& bytes, ConnSpecList& list);

// One connection end as two string-table indexes: the node path and the pin name.
std::pair<NameAtom, NameAtom> readPinEnd(INodeRecordFile& file, Storage& storage);

// The node of a connection end: the node at the path from the context (taken
// when it owns a pin package), else the node a node-finder query finds from the
// context; null with neither, or when a query does not parse.
ISceneGNode* findConnectionNode(ISceneGNode* context, NameAtom name, const TWString& code);

// The connections a ConnSpec stands for: an end whose name is "path.*" expands
// over the children of the group at path (from count x to count connections,
// the to end varying fastest); otherwise exactly the ConnSpec itself.
class ConnSpecExpander {
public:
    ConnSpecExpander(const ConnSpec& spec, ISceneGNode* fromContext, ISceneGNode* toContext);

    // Moves to the next connection; false when there is none left.
    bool next();
    const ConnSpec& current() const { return m_current; }
    std::size_t count() const { return m_count; }

private:
    ConnSpec m_spec;
    ConnSpec m_current;
    std::vector<TWString> m_fromPaths;
    std::vector<TWString> m_toPaths;
    bool m_fromExpanded = false;
    bool m_toExpanded = false;
    std::size_t m_count = 1;
    std::size_t m_index = 0;
};

} // namespace TW
