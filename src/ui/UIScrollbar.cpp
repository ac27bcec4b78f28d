/*
 * Keeps a value within a range in step with a thumb that slides along a guide, and reports changes
 * of the value to a target node as scroll commands. Activation looks up the two children, holds
 * them as handles and derives the track, the span of locations the thumb may take. placeThumb
 * turns the value into a location on that track and valueFromThumb does the reverse, so
 * recomputeTrack has to run before either is meaningful. Step commands, drags and the position
 * property meet in setValue, which clamps, sends the command and then places the thumb if asked.
 * The target may delete the bar while it takes a command, which is why setValue resolves its own
 * handle before going on. A resize or a file read only marks the layout dirty, and the next Update
 * catches up.
 */
#include "ui/UIScrollbar.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/StoredValues.h"
#include "visuals/DragCommand.h"
#include "visuals/IBehaviorDrag.h"
#include "visuals/IBehaviorDrop.h"

#include <bit>
#include <cmath>
#include <memory>
#include <strings.h>

namespace TW {

namespace {

bool screenCategory(const ISceneGNode* node)
{
    const ISceneGNodeClassDescription* d = node ? node->GetClassDescription() : nullptr;
    return d && NodeCategory::isScreenCategory(d->category());
}

// The first child of the group of that class id.
ISceneGNode* firstChildOfClass(ISceneGNode* node, std::int32_t classId)
{
    MGroup* group = node ? node->asGroup() : nullptr;
    if (!group)
        return nullptr;
    // Looks at direct children only and compares the exact class id, so a class derived from the
    // wanted one under another id is passed over.
    for (ISceneGNode* child : group->children())
        if (child && child->GetClassID() == classId)
            return child;
    return nullptr;
}

// NaN makes every ordered comparison false and would slip through the clamps below, so values are
// tested before they are stored.
bool allFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// --- Commands.

ScrollCommand ScrollCommand::activation(ISceneGNode* from, bool active, std::int32_t direction)
{
    ScrollCommand command(TWString("_ScrollbarActivation"), from);
    command.words[0] = active ? 1u : 0u;
    command.words[1] = static_cast<std::uint32_t>(direction);
    return command;
}

// The two floats travel as bit patterns, since the words are unsigned integers: 1.0f is carried as
// 0x3F800000. A numeric cast would lose fractions and negative values. previousValue and newValue
// undo this, and they mean something only for commands made here, as activation() does not fill
// these words.
ScrollCommand ScrollCommand::scroll(ISceneGNode* from, std::int32_t direction, float previous, float next)
{
    ScrollCommand command(TWString(direction == ScrollDirection::Horizontal ? "Scroll.Horizontal" : "Scroll.Vertical"),
                          from);
    command.words[4] = std::bit_cast<std::uint32_t>(previous);
    command.words[5] = std::bit_cast<std::uint32_t>(next);
    return command;
}

float ScrollCommand::previousValue() const
{
    return std::bit_cast<float>(words[4]);
}

float ScrollCommand::newValue() const
{
    return std::bit_cast<float>(words[5]);
}

// --- The node.

ISceneGNode* makeScrollbar()
{
    return new UIScrollbar("Scrollbar");
}

UIScrollbar::UIScrollbar(const char* name) : UIScreenComponent(name) { }

// The thumb and guide handles are not copied, because they name children of the original. The copy
// finds its own when it is activated.
UIScrollbar::UIScrollbar(const UIScrollbar& other) : UIScreenComponent(other)
{
    m_minimum = other.m_minimum;
    m_maximum = other.m_maximum;
    m_value = other.m_value;
    m_thumbLength = other.m_thumbLength;
    m_unitIncrement = other.m_unitIncrement;
    m_pageIncrement = other.m_pageIncrement;
    m_directionOverride = other.m_directionOverride;
    m_sendCommandsTo = other.m_sendCommandsTo;
    m_track = other.m_track;
    m_guideInsets = other.m_guideInsets;
    m_lastX = other.m_lastX;
    m_lastY = other.m_lastY;
    m_pressed = other.m_pressed;
    m_layoutDirty = other.m_layoutDirty;
}

ISceneGNode* UIScrollbar::Clone() const
{
    // The unique_ptr frees the half-made copy if cloning a child throws.
    auto copy = std::make_unique<UIScrollbar>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

const ISceneGNodeClassDescription* UIScrollbar::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIScrollbar);
}

// Resolved anew on each call, so a thumb that has been deleted comes back as null. Don't keep the
// pointer across a sent command.
ISceneGNode* UIScrollbar::thumb() const
{
    return NodeHandles::resolve(m_thumb);
}

ISceneGNode* UIScrollbar::guide() const
{
    return NodeHandles::resolve(m_guide);
}

// --- File record.

void UIScrollbar::Write(INodeRecordFile& file, Storage& storage)
{
    // The base's record comes first, and the order of the fields must match Read exactly. The byte
    // before the insets says whether a rectangle follows.
    UIScreenComponent::Write(file, storage);
    storage << m_minimum << m_maximum << m_value << m_thumbLength << m_unitIncrement << m_pageIncrement;
    storage.writeByte(static_cast<char>(m_directionOverride));
    storage << m_sendCommandsTo;
    // Any non-zero inset is kept (insets of equal edges are insets all the same).
    const bool insets = m_insets.left != 0.0f || m_insets.top != 0.0f || m_insets.right != 0.0f ||
                        m_insets.bottom != 0.0f;
    storage.writeByte(insets ? 1 : 0);
    if (insets)
        writeRect(storage, m_insets);
}

void UIScrollbar::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    float values[6] = {};
    for (float& v : values) {
        // Files up to this version hold the six values as compact integers, later ones as floats.
        // The order is the same in both.
        if (version <= kIntegerValuesVersion)
            v = static_cast<float>(storage.readCompactInt());
        else
            storage >> v;
    }
    m_minimum = values[0];
    m_maximum = values[1];
    m_value = values[2];
    m_thumbLength = std::max(0.0f, values[3]);
    m_unitIncrement = values[4];
    m_pageIncrement = values[5];
    // Older records end before this point, so the direction, the target and the insets keep the
    // values they had.
    if (version >= kTargetVersion) {
        m_directionOverride = static_cast<std::uint8_t>(storage.readByte());
        TWString target;
        storage >> target;
        m_sendCommandsTo = std::move(target);
        const auto presence = static_cast<std::uint8_t>(storage.readByte());
        // The byte can only be 0 or 1. Anything else means the data is not what Write produces,
        // and reading on would take wrong bytes for the rectangle.
        if (presence > 1)
            throw IException(AssetError::CorruptFile,
                             formatString(64, "scroll bar insets: a leading byte of %u", unsigned(presence)));
        if (presence == 1)
            readRect(storage, m_insets);
    }
    // The thumb and guide are looked up only on activation, so the track cannot be worked out
    // while reading.
    m_layoutDirty = true;
}

// --- Range and value.

std::int32_t UIScrollbar::getDirection() const
{
    // A fixed direction wins over the guide's shape. Otherwise a guide of 200 by 20 is horizontal,
    // one of 20 by 200 vertical, and a square one counts as horizontal. Without a guide the answer
    // is vertical.
    if (m_directionOverride != ScrollDirection::Automatic)
        return m_directionOverride;
    const MSizeMove* g = querySizeMove(guide());
    if (!g)
        return ScrollDirection::Vertical;
    const FRect b = g->getBounds();
    return b.width() >= b.height() ? ScrollDirection::Horizontal : ScrollDirection::Vertical;
}

// A maximum below the minimum is raised to it, so (10, 5) gives the range 10 to 10. The value is
// pulled in here and not through setValue, so the target gets no scroll command: with a value of
// 80, a new range of 0 to 50 silently makes it 50.
void UIScrollbar::setRange(float minimum, float maximum)
{
    if (!allFinite({minimum, maximum}))
        return;
    const float oldSize = m_maximum - m_minimum;
    const float oldValue = m_value;
    m_minimum = minimum;
    m_maximum = minimum > maximum ? minimum : maximum;
    if (minimum > m_value)
        m_value = minimum;
    else if (m_value > m_maximum)
        m_value = m_maximum;
    if (m_maximum - m_minimum != oldSize)
        placeThumb();
    else if (m_value != oldValue)
        propertyChanged(PropId::ThumbPosition);
}

void UIScrollbar::setValue(float value, bool place)
{
    if (!std::isfinite(value))
        return;
    const float clamped = value < m_minimum ? m_minimum : std::min(value, m_maximum);
    // An unchanged value sends nothing, even when the request lay outside the range.
    // onActiveTraversal has to work around this to force a command.
    if (clamped == m_value)
        return;
    // Built before m_value is overwritten, as it carries the old value. The new one is stored
    // before sending, so a target that asks the bar during the command reads the new value.
    ScrollCommand command = ScrollCommand::scroll(this, getDirection(), m_value, clamped);
    m_value = clamped;
    // The target may delete this scroll bar while it takes the command.
    const std::uint32_t self = NodeHandles::handleOf(this);
    sendToTarget(command);
    if (!NodeHandles::resolve(self))
        return;
    // Without place, the thumb is already where the user dragged it and only the property is
    // announced. placeThumb makes that announcement itself.
    if (place)
        placeThumb();
    else
        propertyChanged(PropId::ThumbPosition);
}

// A negative length becomes 0, and a value that is not finite leaves the old length in place.
void UIScrollbar::setThumbLength(float length)
{
    if (std::isfinite(length))
        m_thumbLength = std::max(0.0f, length);
}

// The sign is not checked, here or for the page step: a negative step makes "Inc" lower the value.
void UIScrollbar::setUnitIncrement(float step)
{
    if (std::isfinite(step))
        m_unitIncrement = step;
}

void UIScrollbar::setPageIncrement(float step)
{
    if (std::isfinite(step))
        m_pageIncrement = step;
}

void UIScrollbar::setSendCommandsTo(const TWString& target)
{
    if (target == m_sendCommandsTo)
        return;
    m_sendCommandsTo = target;
    propertyChanged(PropId::SendCommandsTo);
}

void UIScrollbar::sendToTarget(ToolCommand& command)
{
    if (m_sendCommandsTo.empty()) {
        // Names the base so that this class's own handling of "Inc", "Page" and the like is passed
        // by. The command goes to the behaviours, the script and up the tree.
        UIScreenComponent::OnCommand(command);
        return;
    }
    const std::string& text = m_sendCommandsTo.std();
    ISceneGNode* target = nullptr;
    // "G " followed by at least one character names a global node of the file: "G Panel" looks up
    // "Panel". Other text is taken as a path.
    if (text.size() > 2 && text.compare(0, 2, "G ") == 0) {
        ISceneFile* file = GetFileBase();
        target = file ? file->findGlobalNode(NameAtomTable::intern(text.substr(2))) : nullptr;
    } else {
        // Exactly "G " is a path like any other.
        target = GetNodeFromPath(text);
    }
    // A target that cannot be found drops the command without a report, and so does a node that is
    // neither a screen component nor a scene file.
    const ISceneGNodeClassDescription* d = target ? target->GetClassDescription() : nullptr;
    if (!d)
        return;
    if (NodeCategory::isScreenCategory(d->category())) {
        if (auto* component = dynamic_cast<UIScreenComponent*>(target))
            component->OnCommand(command);
    } else if (d->category() == NodeCategory::File) {
        if (auto* graph = dynamic_cast<ISceneGraph*>(target))
            graph->HandleCommand(command);
    }
}

// --- Track and thumb.

void UIScrollbar::recomputeTrack()
{
    ISceneGNode* t = thumb();
    ISceneGNode* g = guide();
    MSizeMove* thumbMove = querySizeMove(t);
    MSizeMove* guideMove = querySizeMove(g);
    MGroup* guideGroup = g ? g->asGroup() : nullptr;
    // With either part missing the old track stays as it was.
    if (!thumbMove || !guideMove || !guideGroup)
        return;
    FRect r = shrinkByInsets(guideMove->getFinalRect(), m_guideInsets);
    if (const auto* drag = dynamic_cast<IBehaviorDrag*>(firstChildOfClass(t, NodeClassId::IBehaviorDrag)))
        r = shrinkByInsets(r, drag->insets());
    AffineTransform2D inverse;
    FloatPoint c1{r.left, r.top}, c2{r.right, r.bottom};
    // Takes the corners from the guide's outer coordinates into those of its children. If the
    // transform has no inverse, they are used as they are.
    if (inverse.setToInverse(guideGroup->GetLocalTransform())) {
        inverse.transformInPlace(c1);
        inverse.transformInPlace(c2);
    }
    const FRect b = thumbMove->getBounds();
    const FloatPoint at = thumbMove->getLocation();
    // The track limits the thumb's location, not its edges, so the distance from the location to
    // each edge is taken off at both ends. In a guide from 0 to 200, a thumb 20 wide with its
    // location in the middle gets 10 to 190 and touches the ends exactly.
    const FRect track{at.x - b.left + c1.x, at.y - b.top + c1.y, c2.x - (b.right - at.x), c2.y - (b.bottom - at.y)};
    if (allFinite({track.left, track.top, track.right, track.bottom}))
        m_track = track;
}

void UIScrollbar::placeThumb()
{
    auto* t = dynamic_cast<UIScreenComponent*>(thumb());
    if (!t || !guide())
        return;
    const float range = m_maximum - m_minimum;
    // An empty range would divide by zero, so the thumb goes to the start of the track. Otherwise,
    // for 25 in 0 to 100 on a track from 10 to 190, f is 0.25 and the location 10 + 180 * 0.25 =
    // 55.
    const float f = range != 0.0f ? (m_value - m_minimum) / range : 0.0f;
    FloatPoint at = t->getLocation();
    const std::int32_t direction = getDirection();
    if (direction == ScrollDirection::Vertical)
        at.y = m_track.top + (m_track.bottom - m_track.top) * f;
    else if (direction == ScrollDirection::Horizontal || direction == 3)
        at.x = m_track.left + (m_track.right - m_track.left) * f;
    // The other axis keeps its present location. The move is not forced, so the thumb's own
    // position locks apply.
    t->setPosition(at.x, at.y);
    propertyChanged(PropId::ThumbPosition);
}

// The reverse of placeThumb: on a track from 10 to 190, a thumb at 55 gives 45 / 180 = 0.25, which
// is 25 in a range of 0 to 100. A thumb past the end gives a fraction above 1, and setValue clamps
// the result. The thumb is not placed from here, so it stays under the pointer during a drag.
void UIScrollbar::valueFromThumb()
{
    MSizeMove* t = querySizeMove(thumb());
    if (!t || !guide())
        return;
    recomputeTrack();
    const FloatPoint at = t->getLocation();
    const bool horizontal = getDirection() == ScrollDirection::Horizontal;
    const float extent = horizontal ? m_track.right - m_track.left : m_track.bottom - m_track.top;
    // A track of no extent gives no fraction: the value stays.
    if (extent == 0.0f)
        return;
    const float f = horizontal ? (at.x - m_track.left) / extent : (at.y - m_track.top) / extent;
    setValue(m_minimum + (m_maximum - m_minimum) * f, false);
}

// --- Node operations.

void UIScrollbar::Update(UpdateFrame& frame)
{
    if (m_layoutDirty) {
        // The track must come first, since placeThumb reads it.
        recomputeTrack();
        placeThumb();
        m_layoutDirty = false;
    }
    UIScreenComponent::Update(frame);
}

void UIScrollbar::onSizeChanged(float width, float height)
{
    UIScreenComponent::onSizeChanged(width, height);
    // Only marked, because the guide may not have taken its new size yet when this is called.
    m_layoutDirty = true;
}

bool UIScrollbar::onActiveTraversal(bool active)
{
    // On the way out the target is told first, while the thumb still resolves and before the base
    // is deactivated.
    if (!active && thumb()) {
        const std::uint32_t self = NodeHandles::handleOf(this);
        ScrollCommand off = ScrollCommand::activation(this, false, getDirection());
        sendToTarget(off);
        if (!NodeHandles::resolve(self))
            return false;
        const float old = m_value;
        // Set off by one so that setValue sees a change and sends the command: a value of 30
        // becomes 29 and is then set to 30. The previous value in that command is therefore not
        // one the bar really had.
        m_value = old - 1.0f;
        setValue(old, true);
    }
    const bool result = UIScreenComponent::onActiveTraversal(active);
    if (!active)
        return result;
    static const NameAtom thumbName = NameAtomTable::intern("Thumb");
    static const NameAtom guideName = NameAtomTable::intern("Guide");
    ISceneGNode* t = FindChild(1, thumbName);
    ISceneGNode* g = FindChild(1, guideName);
    // Handle 0 stands for no child. A child of the right name that is not of a screen category is
    // treated as absent.
    m_guide = screenCategory(g) ? NodeHandles::handleOf(g) : 0;
    // Without a thumb the bar sends no activation. A missing guide does not stop it.
    if (!screenCategory(t)) {
        m_thumb = 0;
        return result;
    }
    m_thumb = NodeHandles::handleOf(t);
    if (ISceneGNode* guideNode = guide()) {
        // Reset first, so that insets found at an earlier activation don't outlive the behaviour
        // they came from.
        m_guideInsets = FRect();
        if (const auto* drop = dynamic_cast<IBehaviorDrop*>(firstChildOfClass(guideNode, NodeClassId::IBehaviorDrop)))
            m_guideInsets = drop->insets();
        recomputeTrack();
    }
    const std::int32_t direction = getDirection();
    // The thumb's real size along the axis replaces a length set or read from a file earlier.
    if (const MSizeMove* tm = querySizeMove(t)) {
        if (direction == ScrollDirection::Horizontal)
            m_thumbLength = tm->getWidth();
        else if (direction == ScrollDirection::Vertical)
            m_thumbLength = tm->getHeight();
    }
    const std::uint32_t self = NodeHandles::handleOf(this);
    // The target hears of the activation before the first scroll command, and must be able to take
    // them in that order.
    ScrollCommand on = ScrollCommand::activation(this, true, direction);
    sendToTarget(on);
    if (!NodeHandles::resolve(self))
        return result;
    // Pushed through setValue so that the target always hears a scroll command.
    const float old = m_value;
    m_value = old - 1.0f;
    setValue(old, true);
    return result;
}

ISceneGNode* UIScrollbar::HandleEvent(IEvent* event)
{
    if (!event || !isInputEnabled())
        return nullptr;
    // Kept for each event that gets this far, since a later "Page" command compares the last point
    // with the thumb.
    m_lastX = event->x();
    m_lastY = event->y();
    IRuntime* runtime = theRuntime();
    if (event->kind() == EventKind::ButtonDown) {
        if (event->key() != 1)
            return nullptr;
        // The bar counts as pressed only if the capture was granted, so the release below gives
        // back just what was taken. The press is reported as handled either way.
        if (!m_pressed && runtime && runtime->CaptureMouse(true, this))
            m_pressed = true;
        return this;
    }
    if (event->kind() == EventKind::ButtonUp) {
        if (m_pressed) {
            if (runtime)
                runtime->CaptureMouse(false, this);
            m_pressed = false;
        }
        return this;
    }
    return nullptr;
}

bool UIScrollbar::OnCommand(ToolCommand& command)
{
    const TWString target = command.getTarget();
    // Command names are compared without regard to case.
    auto is = [&](const char* text) { return strcasecmp(target.c_str(), text) == 0; };
    float step = 0.0f;
    if (is("Inc")) {
        step = m_unitIncrement;
    } else if (is("Dec")) {
        step = -m_unitIncrement;
    } else if (is("PageInc")) {
        step = m_pageIncrement;
    } else if (is("PageDec")) {
        step = -m_pageIncrement;
    } else if (is("Page")) {
        if (const MSizeMove* t = querySizeMove(thumb())) {
            const IRect r = t->getScreenRect();
            // The page goes toward the last event point. With the top of a vertical thumb at 120,
            // a click at y 80 pages back, while a point at or below 120 pages forward, even on the
            // thumb itself. Without a thumb the step stays 0.
            const bool before = getDirection() == ScrollDirection::Horizontal ? m_lastX < r.left : m_lastY < r.top;
            step = before ? -m_pageIncrement : m_pageIncrement;
        }
    } else if (is("DragCmd")) {
        auto* drag = dynamic_cast<DragCommand*>(&command);
        // Only drags sent by the bar's own thumb change the value. Other drag commands go to the
        // behaviours.
        if (drag && drag->stage == DragStage::Dragging && thumb() && command.sender == thumb()) {
            const float before = m_value;
            valueFromThumb();
            // An unchanged value often means that the thumb was dragged past an end: at the
            // maximum the clamp yields the same value, and the thumb is put back where that value
            // belongs.
            if (m_value == before)
                placeThumb(); // back into the track
        } else {
            // The drop itself is the bar's drop behaviour's (the thumb stays where it went).
            offerCommandToBehaviours(*this, command);
        }
        return true;
    } else {
        return UIScreenComponent::OnCommand(command);
    }
    // A step against the end of the range changes nothing but still counts as taken. A step of 0
    // does not, so the sender can tell that the command found no use.
    if (step != 0.0f) {
        setValue(m_value + step, true);
        return true;
    }
    return false;
}

// --- Properties.

int UIScrollbar::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor gets id 0 and is left to the base.
    switch (d ? d->id() : 0) {
    case PropId::MinimumValue:
        return values.addOne(d, IVariant(m_minimum));
    case PropId::MaximumValue:
        return values.addOne(d, IVariant(m_maximum));
    case PropId::ThumbPosition:
        return values.addOne(d, IVariant(m_value));
    case PropId::ThumbLength:
        return values.addOne(d, IVariant(m_thumbLength));
    case PropId::UnitInc:
        return values.addOne(d, IVariant(m_unitIncrement));
    case PropId::PageInc:
        return values.addOne(d, IVariant(m_pageIncrement));
    case PropId::ScrollConstraint:
        // Gives the direction in effect, so a bar set to Automatic reports what its guide's shape
        // yields. Writing that value back hands setDirection a definite direction.
        return values.addOne(d, IVariant(getDirection()));
    case PropId::SendCommandsTo:
        return values.addOne(d, IVariant(m_sendCommandsTo));
    default:
        return UIScreenComponent::GetProperty(d, values, flags);
    }
}

int UIScrollbar::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::MinimumValue:
        // Each limit is set against the present value of the other, so the order matters. Going
        // from 0..100 to -100..-50, the minimum must come first: setting the maximum first gives
        // 0..0 and then -100..0.
        setRange(value.toFloat(), m_maximum);
        break;
    case PropId::MaximumValue:
        setRange(m_minimum, value.toFloat());
        break;
    case PropId::ThumbPosition:
        setValue(value.toFloat(), true);
        break;
    case PropId::ThumbLength:
        setThumbLength(value.toFloat());
        break;
    case PropId::UnitInc:
        setUnitIncrement(value.toFloat());
        break;
    case PropId::PageInc:
        setPageIncrement(value.toFloat());
        break;
    case PropId::ScrollConstraint:
        setDirection(value.toInt());
        break;
    case PropId::SendCommandsTo:
        setSendCommandsTo(value.toString());
        break;
    default:
        return UIScreenComponent::SetProperty(cursor, end);
    }
    // Moves past the one value used here and reports it. The base does its own stepping for the
    // values handed to it.
    ++cursor;
    return 1;
}

bool UIScrollbar::GetPropertiesByName(VDictionary& values, bool all)
{
    // The bar's own table is gathered first and the base adds its properties after it. The result
    // returned is the base's alone.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return UIScreenComponent::GetPropertiesByName(values, all);
}

bool UIScrollbar::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return UIScreenComponent::SetPropertiesByName(values);
}

} // namespace TW
