/*
 * Helper functions for native methods, in independent groups. The field functions find a script
 * object's slot by handle and name through fieldSlot, and the pin and connection converters are
 * built on them. Slots are looked up afresh for each access, because creating an object can move
 * the object table. The node functions edit the scene through its manager when there is one and
 * directly otherwise. The rest covers timeline pins, data-grid cells, tolerant arithmetic, a
 * seeded random generator and the state mode of the current supervisor.
 */
#include "ovo/NativeSupport.h"

#include "foundation/AppLog.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/ScriptAtoms.h"
#include "runtime/SupervisorServices.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"

#include <cmath>
#include <cstring>

namespace TW {

namespace {

// The slot of a field of the right kind of the live object behind the handle; null otherwise.
std::int32_t* fieldSlot(Interpreter& vm, std::int32_t handle, NameAtom field, int wanted)
{
    // Arrays are turned away because their data holds elements, not fields.
    const ObjectEntry* e = vm.entryOf(handle);
    if (!e || !e->cls || !e->data || e->data->isArray())
        return nullptr;
    const std::int32_t slot = e->cls->GetFieldOffset(field, true);
    if (slot < 0)
        return nullptr;
    const JField* f = e->cls->findField(field, true);
    // Static fields have no slot in the object. Two-slot fields (long, double) are refused because
    // callers read and write a single 32-bit slot.
    if (!f || f->isStatic() || JType::slotWidth(f->m_type) != 1)
        return nullptr;
    // A wanted type of 0 accepts any one-slot field.
    if (wanted != 0 && f->m_type != wanted)
        return nullptr;
    // The offset comes from the class but the storage from the object, so it is checked against
    // the object's real size before a pointer is formed.
    if (static_cast<std::uint32_t>(slot) >= e->data->slotCount())
        return nullptr;
    return e->data->slots() + slot;
}

} // namespace

std::int32_t getObjectField(Interpreter& vm, std::int32_t handle, NameAtom field)
{
    // Returns the raw slot, whatever the field's type: an int as its value, a reference as its
    // handle, a float as its bits (1.0 reads as 0x3f800000). A result of 0 can also mean that the
    // field was not found.
    const std::int32_t* slot = fieldSlot(vm, handle, field, 0);
    return slot ? *slot : 0;
}

float getObjectFloatField(Interpreter& vm, std::int32_t handle, NameAtom field)
{
    const std::int32_t* slot = fieldSlot(vm, handle, field, JType::Float);
    if (!slot)
        return 0.0f;
    float f;
    std::memcpy(&f, slot, 4);
    return f;
}

TWString getObjectStringField(Interpreter& vm, std::int32_t handle, NameAtom field)
{
    const std::int32_t* slot = fieldSlot(vm, handle, field, JType::Reference);
    return slot ? vm.stringText(*slot) : TWString();
}

JArray* getObjectArrayField(Interpreter& vm, std::int32_t handle, NameAtom field, std::uint32_t& length,
                            int& elementType)
{
    // Cleared first, so both outputs are 0 on every path that returns null.
    length = 0;
    elementType = 0;
    const std::int32_t* slot = fieldSlot(vm, handle, field, JType::Reference);
    const ObjectEntry* array = slot ? vm.entryOf(*slot) : nullptr;
    if (!array || !array->data->isArray())
        return nullptr;
    auto* a = static_cast<JArray*>(array->data);
    length = a->length();
    elementType = a->elementType();
    return a;
}

bool setObjectField(Interpreter& vm, std::int32_t handle, NameAtom field, std::int32_t value)
{
    // The value is stored as raw bits with no type check. The caller must pass a handle for a
    // reference field and float bits for a float field.
    std::int32_t* slot = fieldSlot(vm, handle, field, 0);
    if (!slot)
        return false;
    *slot = value;
    return true;
}

bool setObjectStringField(Interpreter& vm, std::int32_t handle, NameAtom field, const TWString& text)
{
    // Checked before the String is made, so a missing or wrongly typed field does not leave an
    // unused object behind.
    if (!fieldSlot(vm, handle, field, JType::Reference))
        return false;
    // The new String may move the object table: the slot is looked up again.
    const std::int32_t string = vm.newString(text);
    std::int32_t* slot = fieldSlot(vm, handle, field, JType::Reference);
    if (!slot)
        return false;
    *slot = string;
    return true;
}

// ---- Script value objects

std::int32_t describePin(const IPin* pin, Interpreter& vm)
{
    const ScriptAtoms& a = scriptAtoms();
    const std::int32_t h = vm.newObject(a.exposedPropertyDescriptor, false, 0);
    if (!h)
        return 0;
    std::int32_t specifier = 0, direction = 0, compound = 0;
    // A null pin still yields a full descriptor, with these placeholder names, empty paths and
    // zeros.
    TWString name = "NO PIN NAME", property = "NO PROP NAME", childPath, startPath;
    if (pin) {
        const std::uint32_t flags = pin->pflags();
        // The Search flag wins over a node reference: 2 for a search pin, 1 for a pin with a node
        // reference, 0 for neither.
        if (flags & PinFlag::Search)
            specifier = 2;
        else if (!pin->ndref().empty())
            specifier = 1;
        const bool in = flags & PinFlag::In, out = flags & PinFlag::Out;
        // 3 means both directions, 1 in only, 2 out only and 0 neither.
        direction = in && out ? 3 : in ? 1 : out ? 2 : 0;
        if (!pin->name().empty())
            name = pin->name().text();
        if (const PropertyDescriptor* d = pin->descriptor()) {
            compound = d->hasSubProperties() ? 1 : 0;
            property = d->name().text();
        }
        childPath = pin->ndref().text();
        startPath = pin->search().text();
    }
    setObjectField(vm, h, a.m_onNodeSpecifier, specifier);
    setObjectField(vm, h, a.m_propCompound, compound);
    setObjectField(vm, h, a.m_IODir, direction);
    setObjectStringField(vm, h, a.m_name, name);
    setObjectStringField(vm, h, a.m_childPath, childPath);
    setObjectStringField(vm, h, a.m_dynStartPath, startPath);
    setObjectStringField(vm, h, a.m_propName, property);
    return h;
}

std::unique_ptr<ConnSpec> connSpecFromScript(Interpreter& vm, std::int32_t h)
{
    // Never returns null. A field that cannot be read, or a dead handle, gives an empty name or
    // text, or a zero number.
    const ScriptAtoms& a = scriptAtoms();
    auto atomOf = [&](NameAtom field) { return NameAtomTable::intern(getObjectStringField(vm, h, field)); };
    auto spec = std::make_unique<ConnSpec>(
        atomOf(a.m_fromNodeName), atomOf(a.m_fromPinPropName), atomOf(a.m_toNodeName), atomOf(a.m_toPinPropName),
        static_cast<std::uint32_t>(getObjectField(vm, h, a.m_connFlags)), getObjectFloatField(vm, h, a.m_scaleBy),
        getObjectFloatField(vm, h, a.m_offsetBy), getObjectStringField(vm, h, a.m_expression));
    spec->setToCode(getObjectStringField(vm, h, a.m_toNodeCode));
    spec->setFromCode(getObjectStringField(vm, h, a.m_fromNodeCode));
    return spec;
}

std::int32_t connSpecToScript(const ConnSpec* spec, Interpreter& vm)
{
    const ScriptAtoms& a = scriptAtoms();
    const std::int32_t h = vm.newObject(a.connection, false, 0);
    // A null spec still returns the new object, with none of its fields set here. Only a failed
    // creation returns 0.
    if (!h || !spec)
        return h;
    setObjectStringField(vm, h, a.m_fromNodeCode, spec->fromCode);
    setObjectStringField(vm, h, a.m_fromNodeName, spec->fromName.text());
    setObjectStringField(vm, h, a.m_fromPinPropName, spec->fromPin.text());
    setObjectStringField(vm, h, a.m_toNodeCode, spec->toCode);
    setObjectStringField(vm, h, a.m_toNodeName, spec->toName.text());
    setObjectStringField(vm, h, a.m_toPinPropName, spec->toPin.text());
    setObjectStringField(vm, h, a.m_expression, spec->expr);
    setObjectStringField(vm, h, a.m_formatSpecifier, spec->format);
    std::int32_t bits;
    setObjectField(vm, h, a.m_connFlags, static_cast<std::int32_t>(spec->ioflags));
    // Copied as bits, since setObjectField stores an integer slot. A plain conversion would turn
    // 0.5 into 0, while its bits are 0x3f000000, which getObjectFloatField reads back as 0.5.
    std::memcpy(&bits, &spec->scale, 4);
    setObjectField(vm, h, a.m_scaleBy, bits);
    std::memcpy(&bits, &spec->offset, 4);
    setObjectField(vm, h, a.m_offsetBy, bits);
    return h;
}

// ---- Nodes

bool insertNode(MGroup* parent, ISceneGNode* node, std::int32_t index, bool uniqueNames)
{
    if (!parent || !node)
        return false;
    if (node->parent()) {
        TW_LOG(LogLevel::Error, "Script", "NativeSupport", "insertNode",
               "ERROR in function 'insertNode'"
               "The node you are trying to insert is already in the Scene.  You must remove the node from its "
               "current location before you can insert it");
        return false;
    }
    // With three children, indexes -1 to 3 pass and 4 is refused. A node may not go into itself or
    // into its own descendant, which would make the tree a cycle.
    if (index < -1 || index > parent->childCount() || node == parent || node->isAncestorOf(parent))
        return false;
    // Comes after all the checks, so a refused node is left unchanged.
    node->setPersistentTree(false, true);
    if (ISGMgr* manager = sceneGraphManager(parent->GetFileBase())) {
        // Success needs both a true answer from Execute and the node actually sitting under this
        // parent. Only this route uses uniqueNames; the direct AddChild below ignores it.
        ISGSelection selection(node, false);
        return manager->Execute(manager->CreateAddNodeCmd(selection, parent, index, uniqueNames, true)) &&
            node->parent() == parent;
    }
    return parent->AddChild(node, index);
}

bool removeChildAt(MGroup* group, std::int32_t index)
{
    if (!group || index < 0 || index >= group->childCount())
        return false;
    ISceneGNode* child = group->GetChild(index);
    if (!child)
        return false;
    // Done before either removal route, while the child is still in the group. It is given the
    // group, not the child.
    if (ISceneRuntime* runtime = sceneRuntime())
        runtime->releaseMouseTarget(group);
    if (ISGMgr* manager = sceneGraphManager(group->GetFileBase()))
        return manager->RemoveNodes(ISGSelection(child, false));
    group->removeAndDelete(child);
    return true;
}

bool moveNode(MGroup* newParent, ISceneGNode* node, std::int32_t index)
{
    if (!newParent || !node)
        return false;
    // Index and ancestry are not checked here, unlike in insertNode; moveTo decides and its answer
    // is passed on.
    return node->moveTo(newParent, index);
}

bool bindTimelinePin(NameAtom pinName, ITimelinePins& timeline, ISceneGNode* node)
{
    // A missing node, package or pin adds nothing and still answers true, so the result does not
    // tell whether a pin was added.
    IPinPackage* pins = node ? node->GetPinPackage() : nullptr;
    if (IPin* pin = pins ? pins->FindPin(pinName) : nullptr)
        timeline.addPin(node, pin);
    return true;
}

bool bindTimelinePinPath(const TWString& path, ITimelinePins& timeline)
{
    const std::string_view text = path.view();
    // Splits at the first dot, so door.rotation.x names node door and pin rotation.x. A path with
    // no dot, or with nothing before or after it, is refused.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size())
        return false;
    ISceneGNode* node = timeline.findNode(TWString(text.substr(0, dot)));
    if (!node)
        return false;
    return bindTimelinePin(NameAtomTable::intern(text.substr(dot + 1)), timeline, node);
}

// ---- Data-grid rows

TWString DataGridRow::getCell(std::int32_t column) const
{
    if (column < 0 || column >= size())
        return "Error";
    return m_cells[static_cast<std::size_t>(column)];
}

void DataGridRow::setCell(std::int32_t column, const TWString& text)
{
    if (column >= 0 && column < size())
        m_cells[static_cast<std::size_t>(column)] = text;
}

void DataGridRow::insertCells(std::int32_t position, std::int32_t count)
{
    if (count <= 0)
        return;
    // An out-of-range position means the end: in a row of 3 cells, position 7 becomes 3 and the
    // new empty cells are appended.
    if (position < 0 || position > size())
        position = size();
    m_cells.insert(m_cells.begin() + position, static_cast<std::size_t>(count), TWString());
}

void DataGridRow::removeCells(std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position > size() || position < -1)
        return;
    // Position -1 removes from the end: with 5 cells and a count of 2 it becomes 3, and cells 3
    // and 4 go. A count above the row's size starts at 0 and empties the row.
    if (position == -1)
        position = std::max(0, size() - count);
    // Stops at the end of the row: with 5 cells, position 4 and count 3, only the last cell is
    // erased.
    const std::int32_t end = std::min(size(), position + count);
    m_cells.erase(m_cells.begin() + position, m_cells.begin() + end);
}

// ---- Numbers

bool nearZero(double x)
{
    // The bound itself is not near zero, and neither is NaN, since both comparisons are false.
    return std::fabs(x) < static_cast<double>(1e-7f);
}

double safeAtan2(double y, double x)
{
    // Keeps rounding noise from becoming an angle: y = 0 with x = -1e-9 would otherwise give pi.
    if (nearZero(x) && nearZero(y))
        return 0.0;
    return std::atan2(y, x);
}

RanGenerator::RanGenerator(std::uint64_t seed)
{
    this->seed(seed);
}

void RanGenerator::seed(std::uint64_t j)
{
    // Both are reset before mixing, so the same seed gives the same sequence whatever was
    // generated before.
    m_v = 4101842887655102017ULL;
    m_w = 1;
    mix(j);
}

void RanGenerator::mix(std::uint64_t j)
{
    // Unlike seed, this folds the number into the current m_v. Each int64 call advances the state
    // and its result is dropped. The order matters, because m_v is taken from the advanced m_u,
    // and m_w from the advanced m_v.
    m_u = j ^ m_v;
    int64();
    m_v = m_u;
    int64();
    m_w = m_v;
    int64();
}

std::uint64_t RanGenerator::int64()
{
    // Unsigned arithmetic wraps at 64 bits, and the sequence relies on it. Changing a constant, a
    // shift or their order changes the numbers every seed produces.
    m_u = m_u * 2862933555777941757ULL + 7046029254386353087ULL;
    m_v ^= m_v >> 17;
    m_v ^= m_v << 31;
    m_v ^= m_v >> 8;
    // The low half of m_w is multiplied and the high half is added as the carry. The product is
    // computed in 64 bits because m_w is 64 bits wide.
    m_w = 4294957665U * (m_w & 0xffffffff) + (m_w >> 32);
    // The output is scrambled in a local, so this step does not feed back into m_u.
    std::uint64_t x = m_u ^ (m_u << 21);
    x ^= x >> 35;
    x ^= x << 4;
    return (x + m_v) ^ m_w;
}

// ---- Supervisor state

std::int32_t supervisorStateMode()
{
    // The counted pointer holds a reference for the length of the call. A result of 0 can be a
    // real mode or mean there is no supervisor.
    CountedPointer<IRunningSupervisor> supervisor = currentSupervisor();
    return supervisor ? supervisor->getStateMode() : 0;
}

bool setSupervisorStateMode(std::int32_t mode)
{
    CountedPointer<IRunningSupervisor> supervisor = currentSupervisor();
    if (!supervisor)
        return false;
    supervisor->setStateMode(mode);
    return true;
}

} // namespace TW
