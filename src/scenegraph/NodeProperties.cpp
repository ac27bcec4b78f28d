// Property access of ISceneGNode: by descriptor, by name, through pins.
#include "foundation/AppLog.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/VariantCode.h"

namespace TW {

namespace {

// The interface is looked for on the parent's actual class; a parent without it ends in
// throwNotBuilt, so callers use the result without a null check.
ISequenceHoldCounts* sequenceOf(MGroup* parent)
{
    auto* sequence = dynamic_cast<ISequenceHoldCounts*>(parent);
    if (!sequence)
        throwNotBuilt(parent->GetClassDescription()->name(), "the hold counts of its children");
    return sequence;
}

bool startsWithDotted(std::string_view key, std::string_view name)
{
    // "Size.X" belongs to "Size"; "Size" itself and "SizeX" do not.
    return key.size() > name.size() && key.substr(0, name.size()) == name && key[name.size()] == '.';
}

// A property of the node by name: its class's table first, then every registered one.
const PropertyDescriptor* ownProperty(const ISceneGNode* node, NameAtom name)
{
    if (const ISceneGNodeClassDescription* d = node->GetClassDescription())
        if (const PropertyDescriptor* p = findPropertyInList(d->properties(), name))
            return p;
    // The class does not list the name, so the classes are registered before the search over all
    // descriptors. A descriptor found this way does not mean the node takes it; SetProperty or
    // GetProperty decides that.
    NodeClassRegistry::registerAll();
    return findPropertyDescriptor(name);
}

bool setOwnProperty(ISceneGNode* node, NameAtom name, const IVariant& value)
{
    const PropertyDescriptor* d = ownProperty(node, name);
    if (!d)
        return false;
    PropertyValueList list;
    // The null pin name marks the value as the node's own, the same convention applyValues uses to
    // choose between a pin and the node.
    if (list.addValue(NameAtom(), d, value) == 0)
        return false;
    PropertyValueIter cursor = list.begin();
    return node->SetProperty(cursor, list.end()) > 0;
}

} // namespace

// Returns the number of values added; 0 means this node does not answer the property.
int ISceneGNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t)
{
    switch (d ? d->id() : 0) {
    case PropId::Active:
        return values.addOne(d, IVariant(isActive()));
    case PropId::Visible:
        return values.addOne(d, IVariant(isVisible()));
    case PropId::InputEnabled:
        return values.addOne(d, IVariant(isInputEnabled()));
    case PropId::Persistant:
        return values.addOne(d, IVariant(hasFlag(NodeFlag::Persistant)));
    case PropId::Name:
        return values.addOne(d, IVariant(m_name.text()));
    case PropId::NodeType:
        return values.addOne(d, IVariant(TWString()));
    case PropId::AuthoringOnlyNode:
        return values.addOne(d, IVariant(isAuthoringOnly()));
    case PropId::BoundsContributor:
        // The flag is stored inverted: set means excluded, so the property is true while the flag
        // is clear.
        return values.addOne(d, IVariant(!hasFlag(NodeFlag::NotBoundsContributor)));
    case PropId::HoldCount:
        if (!isInSequence())
            return 0;
        // The hold count is kept by the parent under the child's index, so it can be read or
        // written only while the node is in a sequence.
        return values.addOne(d, IVariant(sequenceOf(m_parent)->getHoldCount(m_parent->IndexOfChild(this))));
    case PropId::ThisNode:
        return values.addOne(d, nodeValue(this));
    default:
        return 0;
    }
}

// Takes the one value at the cursor, advances past it and returns 1. Where it returns 0 the cursor
// has not moved, and applyValues relies on this to notice a refused value.
int ISceneGNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::Active:
        // The value is not looked at: writing Active selects the node in its switches.
        activateInSwitches();
        break;
    case PropId::Visible:
        SetVisible(value.toBool());
        break;
    case PropId::InputEnabled:
        SetInputEnabled(value.toBool());
        break;
    case PropId::Persistant:
        changeFlag(NodeFlag::Persistant, value.toBool(), PropId::Persistant);
        break;
    case PropId::AuthoringOnlyNode:
        setAuthoringOnlyTree(value.toBool());
        break;
    case PropId::BoundsContributor: {
        const bool excluded = !value.toBool();
        // An unchanged value causes no layout and no notification. Past this check the flag is
        // known to differ from the wanted state, so the toggle below always sets it right: writing
        // false with the flag clear turns it on.
        if (hasFlag(NodeFlag::NotBoundsContributor) == excluded)
            break;
        m_flags ^= NodeFlag::NotBoundsContributor;
        if (isShownOrBounded() && m_parent)
            m_parent->invalidateLayout();
        propertyChanged(PropId::BoundsContributor);
        break;
    }
    case PropId::HoldCount:
        if (!isInSequence())
            return 0;
        sequenceOf(m_parent)->setHoldCount(m_parent->IndexOfChild(this), value.toInt());
        break;
    default:
        return 0;
    }
    ++cursor;
    return 1;
}

bool ISceneGNode::GetPropertiesByName(VDictionary&, bool)
{
    // The base class answers nothing by name and leaves the dictionary alone; the overload taking
    // a descriptor table does the actual reading.
    return false;
}

bool ISceneGNode::SetPropertiesByName(const VDictionary&)
{
    return false;
}

// With all false the dictionary is also the request: only properties whose name, or a dotted part
// of it, is already a key are filled in. With all true each property of the table that the node
// answers is written.
void ISceneGNode::getPropertiesByName(PropertyList table, VDictionary& values, bool all)
{
    for (const PropertyDescriptor* d : table) {
        const std::string_view name = d->name().view();
        if (!all) {
            bool present = values.contains(name);
            // The keys are sorted, so the search starts at the first key not below the name; for
            // "Size" a key "Size.X" found there counts as a request for the whole property.
            for (auto it = values.map().lower_bound(name); !present && it != values.end(); ++it) {
                if (!startsWithDotted(it->first, name))
                    break;
                present = true;
            }
            if (!present)
                continue;
        }
        PropertyValueList list;
        const int n = GetProperty(d, list, 0);
        if (n <= 0)
            continue;
        // A single value goes under the plain name, several go under one dotted key each.
        if (n == 1) {
            values[name] = list[0].value;
            continue;
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            TWString leaf = leafSubPropertyName(d, i);
            // Parts without a name of their own are keyed by index, as in "Size.0" and "Size.1".
            if (leaf.empty())
                leaf = formatString(16, "%zu", i);
            TWString key(name);
            key += ".";
            key += leaf;
            values[key] = list[i].value;
        }
    }
}

// Properties missing from the dictionary keep their values. SetProperty's answer is not looked at,
// so one refused value does not stop the rest.
void ISceneGNode::setPropertiesByName(PropertyList table, const VDictionary& values)
{
    for (const PropertyDescriptor* d : table) {
        const IVariant* given = values.find(d->name().view());
        if (!given)
            continue;
        IVariant value(*given);
        // Conversion works on the copy and only for a property without sub-properties whose
        // descriptor gives a type; other values are passed on as they came.
        if (!d->hasSubProperties() && d->variantType() != VariantCode::Null)
            value.convertTo(d->variantType());
        PropertyValueList list;
        if (list.addValue(NameAtom(), d, value) == 0)
            continue;
        PropertyValueIter cursor = list.begin();
        SetProperty(cursor, list.end());
    }
}

// Tries up to three takers in order: the pin of that name, or if there is none the pin package's
// node, and last this node's own property. The first success ends the search.
bool ISceneGNode::SetPinValue(NameAtom name, const IVariant& value)
{
    bool done = false;
    if (m_pins && hasFlag(NodeFlag::HasPins)) {
        if (IPin* pin = m_pins->FindPin(name)) {
            PropertyValueList list;
            const int n = list.addValue(name, pin->findSubProperty(name), value);
            if (n > 0) {
                PropertyValueIter cursor = list.begin();
                // The pin must take all n values; if it takes fewer, the value is still offered to
                // this node's own property below.
                done = pin->setValues(cursor, list.end()) == n;
            }
        } else if (ISceneGNode* node = m_pins->node()) {
            done = setOwnProperty(node, name, value);
        }
    }
    if (!done)
        done = setOwnProperty(this, name, value);
    if (!done)
        TW_LOG(LogLevel::Trace, "SG", "ISceneGNode", "SetPinValue", "SetPinValue failed on pin=" << name);
    return done;
}

bool ISceneGNode::GetPinValue(NameAtom name, IVariant& out)
{
    PropertyValueList list;
    if (getValuesByName(name, ownProperty(this, name), list) <= 0 || list.empty())
        return false;
    if (list.size() == 1) {
        out = list[0].value;
        return true;
    }
    // A property of several values comes back as one array in list order, three values giving an
    // array of three; out is written only on success.
    VArray values;
    for (const PropertyValue& v : list)
        values.push_back(v.value);
    out = IVariant(std::move(values));
    return true;
}

// A pin of the name hides the node's property: its count is returned even when it is 0, and d is
// used only when no pin is found.
int ISceneGNode::getValuesByName(NameAtom name, const PropertyDescriptor* d, PropertyValueList& values)
{
    if (m_pins && hasFlag(NodeFlag::HasPins)) {
        if (IPin* pin = m_pins->FindPin(name)) {
            PropertyValueList pinValues;
            // The pin's own property: a property of the pin's name may be another one.
            const int n = pin->getValues(pin->findSubProperty(name), pinValues, 0);
            // Re-added under the requested pin name, so that applyValues can later route these
            // values back to the same pin.
            for (const PropertyValue& v : pinValues)
                values.add(name, v.descriptor, v.value);
            return n;
        }
    }
    return d ? GetProperty(d, values, 0) : 0;
}

// Each turn hands the cursor to a pin or to the node, which may take several values at once. It
// stops at the first value nobody takes; the values before it stay applied. An empty list
// succeeds.
bool ISceneGNode::applyValues(const PropertyValueList& values)
{
    PropertyValueIter cursor = values.begin();
    const PropertyValueIter end = values.end();
    while (cursor != end) {
        // The taker moves the cursor, so the old position is kept to check for progress, without
        // which the loop might not end, and to name the refused property in the log.
        const PropertyValueIter before = cursor;
        int n = 0;
        if (!cursor->pinName.isNull()) {
            // A value that names a pin is never offered to the node itself; with no such pin n
            // stays 0 and the run ends.
            if (IPin* pin = (m_pins && hasFlag(NodeFlag::HasPins)) ? m_pins->FindPin(cursor->pinName) : nullptr)
                n = pin->setValues(cursor, end);
        } else {
            n = SetProperty(cursor, end);
        }
        // A taker that advanced nothing took nothing.
        if (n <= 0 || cursor == before) {
            TW_LOG(LogLevel::Trace, "SG", "ISceneGNode", "applyValues",
                   "applyValues: nothing takes " << (before->descriptor ? before->descriptor->name() : NameAtom()));
            return false;
        }
    }
    return true;
}

} // namespace TW
