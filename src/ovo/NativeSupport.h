#pragma once
// What the natives of the script class library share: fields of script
// objects read and written by name, the script value objects of pins and pin
// connections, node insertion, removal and moves for scripts, pins bound to
// timelines, data-grid rows, a few numeric helpers and the Supervisor's state
// word. Everything runs inside a native call, under the interpreter's lock.
//
// The field helpers check what they are handed: a handle that names no live
// object (null, freed, forged, an array), a field the class does not have or
// whose type does not fit, and a slot outside the object all give the empty
// answer (0, an empty text, null) and, for a missing field, the class's log line.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class Interpreter;
class IPin;
class ISceneGNode;
class JArray;
class MGroup;
struct ConnSpec;

// ---- Fields by name
// A one-slot field (int, boolean, char, handle, or a float's bits).
std::int32_t getObjectField(Interpreter& vm, std::int32_t handle, NameAtom field);
float getObjectFloatField(Interpreter& vm, std::int32_t handle, NameAtom field);
// The text of the String whose handle the field holds (at most its char array's length).
TWString getObjectStringField(Interpreter& vm, std::int32_t handle, NameAtom field);
// The array whose handle the field holds, with its length and element type; null without one.
JArray* getObjectArrayField(Interpreter& vm, std::int32_t handle, NameAtom field, std::uint32_t& length,
                            int& elementType);
// False when nothing was written.
bool setObjectField(Interpreter& vm, std::int32_t handle, NameAtom field, std::int32_t value);
// A new String in a reference field.
bool setObjectStringField(Interpreter& vm, std::int32_t handle, NameAtom field, const TWString& text);

// ---- Script value objects
// A new "com.tarnwick.ExposedPropertyDescriptor" describing the pin (or no pin).
std::int32_t describePin(const IPin* pin, Interpreter& vm);
// The connection a "com.tarnwick.Connection" describes; its format specifier is not read.
std::unique_ptr<ConnSpec> connSpecFromScript(Interpreter& vm, std::int32_t handle);
// A new "com.tarnwick.Connection"; left as constructed for no spec.
std::int32_t connSpecToScript(const ConnSpec* spec, Interpreter& vm);

// ---- Nodes for scripts
// A node that has a parent is refused (logged); an index past the children too.
// Through the scene graph's manager when the parent's graph has one.
bool insertNode(MGroup* parent, ISceneGNode* node, std::int32_t index, bool uniqueNames);
// Removes and deletes the child at the index (through the manager when there is one).
bool removeChildAt(MGroup* group, std::int32_t index);
bool moveNode(MGroup* newParent, ISceneGNode* node, std::int32_t index);

// What a timeline offers the pin natives: its nodes by name and its pin list.
class ITimelinePins {
public:
    virtual ~ITimelinePins() = default;
    virtual ISceneGNode* findNode(const TWString& name) = 0;
    virtual void addPin(ISceneGNode* node, IPin* pin) = 0;
};
// Registers the node's pin of that name with the timeline when there is one. True.
bool bindTimelinePin(NameAtom pinName, ITimelinePins& timeline, ISceneGNode* node);
// "node.pin": false with fewer than two parts or when the timeline has no such node.
bool bindTimelinePinPath(const TWString& path, ITimelinePins& timeline);

// ---- Data-grid rows
class DataGridRow {
public:
    DataGridRow() = default;
    explicit DataGridRow(std::vector<TWString> cells) : m_cells(std::move(cells)) { }
    // "Error" for a column out of range.
    TWString getCell(std::int32_t column) const;
    // Ignored for a column out of range.
    void setCell(std::int32_t column, const TWString& text);
    // Count empty cells at the position (-1 appends).
    void insertCells(std::int32_t position, std::int32_t count);
    // Count cells from the position (-1: the last ones); nothing past the row.
    void removeCells(std::int32_t position, std::int32_t count);
    std::int32_t size() const { return static_cast<std::int32_t>(m_cells.size()); }

private:
    std::vector<TWString> m_cells;
};

// ---- Numbers
// |x| below 1e-7 as a float.
bool nearZero(double x);
// 0 when both are near zero, else atan2.
double safeAtan2(double y, double x);

// The 64-bit generator "Ran" (xorshift, multiply-with-carry and a linear
// congruential step combined) and its seeding from a 64-bit integer.
class RanGenerator {
public:
    explicit RanGenerator(std::uint64_t seed = 0);
    void seed(std::uint64_t seed);
    // Seeds from the current state: u = seed ^ v, one step; v = u, one step; w = v,
    // one step (seed resets v and w first; this does not).
    void mix(std::uint64_t seed);
    std::uint64_t int64();
    std::uint32_t int32() { return static_cast<std::uint32_t>(int64()); }
    // In [0, 1).
    double doub() { return 5.42101086242752217e-20 * static_cast<double>(int64()); }

private:
    std::uint64_t m_u = 0, m_v = 0, m_w = 0;
};

// ---- Supervisor state
// The current supervisor's state mode word (0 without a supervisor).
std::int32_t supervisorStateMode();
// Writes it; false without a supervisor.
bool setSupervisorStateMode(std::int32_t mode);

} // namespace TW
