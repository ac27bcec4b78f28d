/*
 * Adds events, audio groups and pin connections to a timeline and spells out the pin paths by
 * which its controllers are looked up. The natives resolve a path or node and hand over to the
 * general helpers. An event is built in a unique_ptr and released into its controller's event
 * list, and a new node stays in a unique_ptr until a tree or the caller takes it. The timeline
 * pointer may be null: path collection then works from the given prefix, and calls that cannot do
 * without the timeline return null or false.
 */
#include "visuals/Timeline2Editor.h"

#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISGSelection.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/ITimeline2.h"

#include <cmath>
#include <memory>

namespace TW {

namespace {

// Pin flags the editor looks at.
constexpr std::uint32_t kPinTakesPart = PinFlag::In | PinFlag::NodePath;

std::string atomString(NameAtom a)
{
    return a.isNull() ? std::string() : std::string(a.c_str());
}

bool isSubComponentPin(IPin* pin, ISceneGNode* packageNode)
{
    if (!pin->descriptor() || pin->descriptor()->id() != PropId::ThisNode)
        return false;
    ISceneGNode* node = pin->getNode();
    // A pin that names the package's own node does not count; collectPinPaths would otherwise
    // enter the same package again without end.
    return node && node != packageNode;
}

// Adds the node at the end of the parent (an undoable command when the graph has a
// manager). Once added the tree owns it and the pointer lets go; else the caller's
// pointer still frees it.
bool adoptAtEnd(std::unique_ptr<ISceneGNode>& node, MGroup* parent)
{
    if (ISGMgr* manager = sceneGraphManager(parent->GetFileBase())) {
        ISGSelection selection(node.get(), false);
        (void)manager->Execute(manager->CreateAddNodeCmd(selection, parent, -1, false, true));
        // Success is judged by the parent the node ends up with, not by the command's answer.
        if (node->parent() == parent)
            (void)node.release();
    } else if (parent->AddChild(node.get(), -1)) {
        (void)node.release();
    }
    return !node;
}

} // namespace

// --- Events.

TLEvent_PropChange* Timeline2Editor::addPropChangeEvent(TLEventController& controller, std::int32_t ms,
                                                        const std::optional<IVariant>& value)
{
    ISceneGNode* target = controller.targetNode();
    MGroup* group = target ? target->asGroup() : nullptr;
    ISceneGNode* last = group && !group->children().empty() ? group->children().back() : nullptr;
    if (!value && !last)
        return nullptr;
    auto event = std::make_unique<TLEvent_PropChange>();
    event->setTargetRef(controller.targetRef());
    event->setTime(ms);
    const IVariant v = value ? *value : IVariant(last->name());
    // When setValue refuses the value, it is handed over again as a one-entry list under the same
    // pin name and property.
    if (!event->setValue(controller.pinName(), controller.property(), v)) {
        PropertyValueList one;
        one.add(controller.pinName(), controller.property(), v);
        event->addValues(one.begin(), one.end());
    }
    TLEvent_PropChange* added = event.release();
    controller.events().insert(added);
    return added;
}

void Timeline2Editor::curveShapeVectors(std::int32_t shape, float out[4])
{
    static const float kShapes[][4] = {
        {0, -1, 0, -1}, // 2
        {0, 1, 0, 1},   // 3
        {1, 0, -1, 0},  // 4
        {0, 1, 0, -1},  // 5
        {1, 0, 0, -1},  // 6
        {0, -1, -1, 0}, // 7
        {1, 0, 0, 1},   // 8
        {0, 1, -1, 0},  // 9
        {0, -1, 0, 1},  // 10
    };
    // Rows start at shape 2, hence the subtraction: shape 5 reads row 3, {0, 1, 0, -1}. Shapes
    // outside 2 to 10 give zeros, so addInterpEvent's control points become zero too.
    for (int i = 0; i < 4; ++i)
        out[i] = shape >= 2 && shape <= 10 ? kShapes[shape - 2][i] : 0.0f;
}

// The curve has three parts that share their end values: ease-in from k0 to k1, the middle segment
// from k1 to k2, ease-out from k2 to k3. Times count from the event's start, so with easeInEnd
// 200, middleEnd 1200 and easeOutEnd 1500 the parts last 200, 1000 and 300 ms.
TLEvent_PropInterp* Timeline2Editor::addInterpEvent(TLEventController& controller, std::int32_t ms,
                                                    const InterpEventSpec& spec)
{
    float v[4];
    curveShapeVectors(spec.curveShape, v);
    auto event = std::make_unique<TLEvent_PropInterp>();
    event->setTargetRef(controller.targetRef());
    event->setTime(ms);
    if (ISceneGNode* target = controller.targetNode()) {
        IPinPackage* pins = controller.pinName().isNull() ? nullptr : target->GetPinPackage();
        if (IPin* pin = pins ? pins->FindPin(controller.pinName()) : nullptr) {
            // The event starts out with the values read from the pin; a controller without a
            // property of its own uses the pin's descriptor.
            PropertyValueList values;
            (void)pin->getValues(controller.property() ? controller.property() : pin->descriptor(), values, 0);
            event->addValues(values.begin(), values.end());
        }
    }
    event->setEaseIn(spec.easeInEnd, spec.k0, spec.k1, spec.easeInType);
    BezCurveInfo& segment = event->segments().front();
    segment.integralType = spec.integralType;
    // Subtracted in 64 bits, so extreme script times cannot overflow before clampTime gets the
    // result.
    segment.duration = clampTime(static_cast<std::int64_t>(spec.middleEnd) - spec.easeInEnd);
    segment.startValue = spec.k1;
    segment.endValue = spec.k2;
    event->setRange(spec.minimum, spec.maximum);
    // The unit vectors are scaled by half the duration and half the value range: for 1000 ms, a
    // range of 0 to 10 and shape 6, the start control is (500, 0) and the end control (0, -5).
    const float h = std::fabs(spec.maximum - spec.minimum) * 0.5f;
    const auto half = static_cast<float>(segment.duration / 2);
    segment.startControl = FloatPoint{v[0] * half, v[1] * h};
    segment.endControl = FloatPoint{v[2] * half, v[3] * h};
    event->setEaseOut(spec.middleEnd, spec.easeOutEnd, spec.k2, spec.k3, spec.easeOutType);
    // With ease type 0 the value comes from the middle segment instead: k1 replaces k0, and k2
    // replaces k3.
    event->setFirstValues(spec.easeInType != 0 ? spec.k0 : segment.startValue,
                          spec.easeOutType != 0 ? spec.k3 : segment.endValue);
    TLEvent_PropInterp* added = event.release();
    controller.events().insert(added);
    return added;
}

// --- Audio-track groups.

ISceneGNode* Timeline2Editor::createAudioTrackGroup(const char* name)
{
    if (!m_timeline)
        return nullptr;
    (void)m_timeline->getAudioTracksGroup();
    ISGMgr* manager = sceneGraphManager(m_timeline->GetFileBase());
    std::unique_ptr<ISceneGNode> group(createNodeThrough(manager, NodeClassId::IAudioTrackGroup, name));
    MGroup* asGroup = group ? group->asGroup() : nullptr;
    if (!asGroup)
        return nullptr;
    std::unique_ptr<ISceneGNode> silence(createNodeThrough(manager, NodeClassId::IPause, "<Silence>"));
    if (silence && asGroup->AddChild(silence.get(), 0))
        (void)silence.release();
    // Ownership passes to the caller, as it does through nativeAddAudioController.
    return group.release();
}

// --- Pin paths.

bool Timeline2Editor::excludedProperty(const PropertyDescriptor* d)
{
    // A missing descriptor counts as id 0 and is not excluded.
    switch (d ? d->id() : 0) {
    case 1:
    case 32:
    case 33:
    case 34:
    case 46:
    case 62:
    case 92:
    case 113:
    case 120:
    case 121:
    case 124:
    case 125:
    case 131:
    case 132:
    case 133:
    case 134:
    case 181:
    case 201:
    case 240:
    case 280:
        return true;
    default:
        return false;
    }
}

// Needs a node. A node named Lamp whose path from the timeline is P gives "@Lamp:P:Lamp"; without
// a timeline the prefix stands where the path would.
TWString Timeline2Editor::nodePrefix(ISceneGNode* node, const TWString& prefix) const
{
    TWString path;
    if (m_timeline)
        m_timeline->GetRelativePath(node, path);
    TWString out("@");
    out += atomString(node->name());
    out += ":";
    out += path.empty() ? prefix : path;
    out += ":";
    out += atomString(node->name());
    return out;
}

// Depth first, a property before its own parts: text "a:b:pos" with a part x, itself holding y,
// yields "a:b:pos.x" and then "a:b:pos.x.y".
void Timeline2Editor::expandSubProperties(PropertyList subs, ISceneGNode* node, const TWString& text,
                                          std::vector<TWString>& out)
{
    const bool withPins = node && node->hasFlag(NodeFlag::HasPins);
    for (const PropertyDescriptor* sub : subs) {
        // An excluded property takes its whole branch with it, since the recursion below is
        // skipped too.
        if (!withPins && excludedProperty(sub))
            continue;
        TWString path = text;
        path += ".";
        path += atomString(sub->name());
        out.push_back(path);
        if (sub->hasSubProperties())
            expandSubProperties(sub->subProperties(), node, path, out);
    }
}

// Paths are gathered in three lists so that the groups come out in a fixed order whatever the pin
// order: ordinary pins, then pins flagged Search, then the pins of sub-components. A pin that is
// both Search and a sub-component goes with the Search ones.
void Timeline2Editor::collectPinPaths(ISceneGNode* node, const TWString& prefix, std::vector<TWString>& out)
{
    IPinPackage* package = node ? node->GetPinPackage() : nullptr;
    if (!package)
        return;
    std::vector<TWString> lists[3];
    auto addPin = [&](IPin* pin, std::vector<TWString>& list) {
        // Under the prefix "@Lamp:P:Lamp" a pin size of property Scale reads
        // "@Lamp:P:Lamp:size:Scale"; without a descriptor the path ends in a colon.
        TWString path = prefix;
        path += ":";
        path += atomString(pin->name());
        path += ":";
        path += pin->descriptor() ? atomString(pin->descriptor()->name()) : std::string();
        list.push_back(path);
        if (pin->descriptor() && pin->descriptor()->hasSubProperties())
            expandSubProperties(pin->descriptor()->subProperties(), node, path, list);
    };
    for (std::size_t i = 0; i < package->pinCount(); ++i) {
        IPin* pin = package->GetPin(i);
        if ((pin->pflags() & kPinTakesPart) != kPinTakesPart)
            continue;
        const bool sub = isSubComponentPin(pin, package->node());
        std::vector<TWString>& list = (pin->pflags() & PinFlag::Search) ? lists[1] : sub ? lists[2] : lists[0];
        if (sub) {
            ISceneGNode* subNode = pin->getNode();
            TWString path;
            if (m_timeline)
                m_timeline->GetRelativePath(subNode, path);
            // The sub-component's pins are listed as nested in this one: prefix "A", node Arm at
            // path Q and pin link give "A@Arm:Q:link", and the recursive call appends its own pins
            // to that.
            TWString subPrefix = prefix;
            subPrefix += "@";
            subPrefix += atomString(subNode->name());
            subPrefix += ":";
            subPrefix += path;
            subPrefix += ":";
            subPrefix += atomString(pin->name());
            collectPinPaths(subNode, subPrefix, list);
        } else {
            addPin(pin, list);
        }
    }
    for (auto& list : lists)
        out.insert(out.end(), list.begin(), list.end());
    if (!out.empty())
        return;
    // Fallback when out still holds nothing: the NodePath flag is no longer asked for, but
    // excluded properties and sub-components are passed over.
    for (std::size_t i = 0; i < package->pinCount(); ++i) {
        IPin* pin = package->GetPin(i);
        if (!(pin->pflags() & PinFlag::In) || excludedProperty(pin->descriptor()) ||
            isSubComponentPin(pin, package->node()))
            continue;
        addPin(pin, out);
    }
}

std::size_t Timeline2Editor::addPackage(ISceneGNode* node, std::int32_t, const TWString& prefix, std::int32_t,
                                        std::vector<TWString>* paths)
{
    if (!node)
        return 0;
    std::vector<TWString> collected;
    collectPinPaths(node, nodePrefix(node, prefix), collected);
    // The lookups of the command group; their answers are not used.
    if (m_timeline)
        for (const TWString& path : collected)
            (void)m_timeline->findControllerByPath(path);
    // Counted before the move, which leaves the vector's contents unspecified.
    const std::size_t n = collected.size();
    if (paths)
        *paths = std::move(collected);
    return n;
}

// Null can mean either no match or a filtered property; excludedOut tells the two apart. With
// filter set, excluded properties are refused on nodes without the HasPins flag. The index that
// the lookup reports is dropped.
TLEventController* Timeline2Editor::findControllerForProperty(ISceneGNode* node, NameAtom pinName,
                                                              const PropertyDescriptor* d, bool filter,
                                                              bool* excludedOut)
{
    if (excludedOut)
        *excludedOut = false;
    if (!m_timeline)
        return nullptr;
    if (filter && node && !node->hasFlag(NodeFlag::HasPins) && excludedProperty(d)) {
        if (excludedOut)
            *excludedOut = true;
        return nullptr;
    }
    std::int32_t index = -1;
    return m_timeline->findControllerFor(node, pinName, d, index);
}

// --- The natives' work.

bool Timeline2Editor::nativeAddController(ISceneGNode* node, NameAtom pinName)
{
    // The result is true in every case, even for a null node or an unknown pin, so it says nothing
    // about whether a controller was found.
    IPinPackage* pins = node && !pinName.isNull() ? node->GetPinPackage() : nullptr;
    if (IPin* pin = pins ? pins->FindPin(pinName) : nullptr)
        (void)findControllerForProperty(node, pinName, pin->descriptor(), true);
    return true;
}

bool Timeline2Editor::nativeAddControllerPath(const TWString& dotted)
{
    // Split at the first dot: "Lamp.pos.x" gives node path "Lamp" and pin name "pos.x". An empty
    // half on either side is refused.
    const std::size_t dot = dotted.view().find('.');
    if (!m_timeline || dot == std::string_view::npos || dot == 0 || dot + 1 >= dotted.size())
        return false;
    ISceneGNode* node = m_timeline->findControllerNode(TWString(dotted.view().substr(0, dot)));
    if (!node)
        return false;
    (void)nativeAddController(node, NameAtomTable::intern(dotted.view().substr(dot + 1)));
    return true;
}

ISceneGNode* Timeline2Editor::nativeAddAudioController(const char* name)
{
    ISceneGNode* group = createAudioTrackGroup(name);
    if (group)
        (void)addPackage(group, -1, TWString(), 1);
    return group;
}

bool Timeline2Editor::nativeAddEventPropCh(const TWString& controllerPath, std::int32_t startTime,
                                           const IVariant& value)
{
    TLEventController* controller = m_timeline && startTime >= 0 ? m_timeline->findController(controllerPath) : nullptr;
    if (!controller)
        return false;
    (void)addPropChangeEvent(*controller, startTime, value);
    m_timeline->collectEvents();
    return true;
}

bool Timeline2Editor::nativeAddEventInterp(const TWString& controllerPath, std::int32_t startTime,
                                           const InterpEventSpec& spec)
{
    TLEventController* controller = m_timeline && startTime >= 0 ? m_timeline->findController(controllerPath) : nullptr;
    if (!controller)
        return false;
    (void)addInterpEvent(*controller, startTime, spec);
    m_timeline->collectEvents();
    return true;
}

bool Timeline2Editor::nativeAddEventAudio(const TWString& controllerPath, ISceneGNode* audioNode, std::int32_t time)
{
    TLEventController* controller = m_timeline ? m_timeline->findController(controllerPath) : nullptr;
    auto* group = controller ? dynamic_cast<IAudioTrackGroup*>(controller->targetNode()) : nullptr;
    if (!group || !audioNode || audioNode->GetClassID() != NodeClassId::IAudioTrack2)
        return false;
    std::unique_ptr<ISceneGNode> copy(audioNode->Clone());
    // The clone must be last in the group before the event is made: given no value,
    // addPropChangeEvent takes the name of the last child.
    if (!copy || !adoptAtEnd(copy, group))
        return false;
    (void)addPropChangeEvent(*controller, time, std::nullopt);
    return true;
}

// --- Controllers and pin connections the natives add.

TLEventController* Timeline2Editor::nativeInsertAudioController(const char* name)
{
    std::unique_ptr<ISceneGNode> group(m_timeline ? createAudioTrackGroup(name) : nullptr);
    MGroup* tracks = group ? m_timeline->getAudioTracksGroup() : nullptr;
    if (!tracks)
        return nullptr;
    // Kept because adoptAtEnd empties the unique_ptr on success; from then on the tree owns the
    // node and this pointer only refers to it.
    ISceneGNode* placed = group.get();
    if (!adoptAtEnd(group, tracks))
        return nullptr;
    auto controller = std::make_unique<TLEventController>();
    controller->setTarget(placed);
    controller->setProperty(propertyDescriptor(PropId::Audio));
    TLEventController* added = m_timeline->addController(std::move(controller));
    (void)addPackage(placed, -1, TWString(), 1);
    return added;
}

bool Timeline2Editor::nativeAddPinConnection(const TWString& fromPath, const TWString& toPath, std::uint32_t flags,
                                             std::int32_t time)
{
    if (!m_timeline)
        return false;
    (void)nativeAddControllerPath(fromPath);
    (void)nativeAddControllerPath(toPath);
    // The answers of the two calls above are dropped; both controllers and their target nodes must
    // be found here, or no event is made.
    TLEventController* from = m_timeline->findController(fromPath);
    TLEventController* to = m_timeline->findController(toPath);
    ISceneGNode* fromNode = from ? from->targetNode() : nullptr;
    ISceneGNode* toNode = to ? to->targetNode() : nullptr;
    if (!fromNode || !toNode)
        return false;
    TWString fromNodePath, toNodePath;
    m_timeline->GetRelativePath(fromNode, fromNodePath);
    m_timeline->GetRelativePath(toNode, toNodePath);
    // An audio controller's pins are those of the clip that plays: every child.
    if (dynamic_cast<IAudioTrackGroup*>(fromNode) && from->property() && from->property()->id() == PropId::Audio)
        fromNodePath += ".*";
    auto pinOf = [](const TLEventController& c) {
        // Controllers without a pin name, such as those from nativeInsertAudioController, go by
        // their property's name.
        const NameAtom pin = !c.pinName().isNull() ? c.pinName() : c.property()->name();
        return TWString(pin.isNull() ? std::string() : std::string(pin.c_str()));
    };
    auto connection = std::make_unique<TLEvent_PinConnection>();
    connection->setTargetRef(from->targetRef());
    connection->setTime(m_timeline->startTime());
    connection->addSpec(ConnSpec(fromNodePath, pinOf(*from), toNodePath, pinOf(*to), flags));
    auto end = std::make_unique<TLEvent_End>();
    end->setTargetRef(from->targetRef());
    end->setTime(time == -1 ? static_cast<std::int32_t>(m_timeline->GetEndTime()) : time);
    // Linked while the unique_ptr still holds the connection; after the release below, get() would
    // return null.
    end->link(connection.get());
    from->events().insert(connection.release());
    from->events().insert(end.release());
    m_timeline->collectEvents();
    return true;
}

} // namespace TW
