/*
 * Places a group's children through an exchangeable layout and reports the resulting rectangle as
 * its own. Changes to children, rectangle or settings mostly just set m_layoutDirty; the work
 * happens in updateBounds, which measures the children, runs recalculateLayout and then lets the
 * group do its pass. m_worldRect is the rectangle that was asked for, while m_effectiveRect is
 * what the layout made of it, and updateEffectiveRect keeps the second in step. m_recalculating is
 * raised during the layout run so that invalidations caused by placing children do not mark the
 * frame dirty again. A frame sized to its parent waits for sizeToParent and a forced pass.
 */
#include "visuals/ILayoutFrame.h"

#include "foundation/Storage.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace TW {

ILayoutFrame::ILayoutFrame(const char* name) : MGroup(name), m_layout(createLayout(LayoutKind::Grid, this))
{
    // Without this the effective rectangle would stay empty until the first layout run, although
    // the world rectangle already starts at 100 by 100.
    updateEffectiveRect();
}

ILayoutFrame::ILayoutFrame(const ILayoutFrame& other)
    : MGroup(other), MSizeMove(other), m_drawnRect(other.m_drawnRect), m_worldRect(other.m_worldRect),
      m_layout(other.m_layout ? other.m_layout->clone() : nullptr), m_duration(other.m_duration),
      m_lockPosition(other.m_lockPosition), m_lockDimensions(other.m_lockDimensions),
      m_sizeToParent(other.m_sizeToParent), m_layoutDirty(other.m_layoutDirty)
{
    // The clone has to be tied to this frame, not to the one it was copied from.
    if (m_layout)
        m_layout->attach(this);
}

ILayoutFrame::~ILayoutFrame() = default;

ISceneGNode* makeLayoutFrame()
{
    return new ILayoutFrame();
}

void ILayoutFrame::accept(IVisitor& visitor)
{
    visitor.visitLayoutFrame(this);
}

ISceneGNode* ILayoutFrame::Clone() const
{
    auto* copy = new ILayoutFrame(*this);
    // The copy constructor brings no children, so they are cloned in a separate step.
    cloneChildrenInto(copy);
    return copy;
}

const ISceneGNodeClassDescription* ILayoutFrame::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ILayoutFrame);
}

int ILayoutFrame::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::SizeMove) {
        if (out)
            *out = static_cast<IPositioned*>(static_cast<MSizeMove*>(this));
        return 0;
    }
    return MGroup::QueryInterface(kind, out);
}

// --- The layout.

void ILayoutFrame::setLayout(std::unique_ptr<ALayout> layout)
{
    // The settings can only be handed over when there is both an old and a new layout; otherwise
    // the pointer is simply replaced, and a null argument leaves the frame without a layout. Row
    // and column counts are not handed over, so both are announced below.
    if (m_layout && layout) {
        layout->setInsets(m_layout->insets());
        layout->setBounds(m_layout->bounds());
        layout->attach(this);
        layout->setRowPad(m_layout->rowPad());
        layout->setColPad(m_layout->colPad());
        layout->setAlignment(m_layout->alignment());
        invalidateLayout();
        m_layoutDirty = true;
    }
    m_layout = std::move(layout);
    propertyChanged(PropId::LayoutAlgo);
    propertyChanged(PropId::NumRows);
    propertyChanged(PropId::NumColumns);
}

void ILayoutFrame::setLayoutKind(std::int32_t code)
{
    if (std::unique_ptr<ALayout> layout = createLayout(code, this))
        setLayout(std::move(layout));
}

void ILayoutFrame::setPadding(float row, float column)
{
    if (!m_layout)
        return;
    // The comparison has to come before the setters, which overwrite the old values. Only a
    // padding that differs is announced.
    const bool rowChanged = m_layout->rowPad() != row, columnChanged = m_layout->colPad() != column;
    m_layout->setRowPad(row);
    m_layout->setColPad(column);
    if (rowChanged)
        propertyChanged(PropId::RowPad);
    if (columnChanged)
        propertyChanged(PropId::ColPad);
}

void ILayoutFrame::setAlignment(std::uint32_t flags)
{
    if (!m_layout)
        return;
    m_layout->setAlignment(flags);
    propertyChanged(PropId::LayoutHorzAlignment);
    propertyChanged(PropId::LayoutVertAlignment);
}

// Runs the layout over the world rectangle and takes its result as the effective one. The area
// must be set before doLayout, and the result is read only after it. updateBounds raises
// m_recalculating around this call. Without a layout, the effective rectangle falls back to the
// world rectangle.
void ILayoutFrame::recalculateLayout()
{
    if (m_layout) {
        m_layout->init();
        m_layout->setBounds(m_worldRect);
        m_layout->doLayout(m_duration);
    }
    m_layoutDirty = false;
    updateEffectiveRect();
}

void ILayoutFrame::updateEffectiveRect()
{
    FRect effective = m_worldRect;
    if (m_layout) {
        const FRect& result = m_layout->resultRect();
        // A result counts as soon as one side is not zero, so 80 by 0 is used while 0 by 0 means
        // the world rectangle stands.
        if (result.width() != 0.0f || result.height() != 0.0f)
            effective = result;
    }
    if (effective == m_effectiveRect)
        return;
    m_effectiveRect = effective;
    propertyChanged(PropId::FinalizedWorldRect);
}

void ILayoutFrame::invalidateLayout()
{
    // Children moved by the running layout come back here; marking the frame dirty for them would
    // ask for another layout after every run.
    if (m_recalculating)
        return;
    m_layoutDirty = true;
    MGroup::invalidateLayout();
}

bool ILayoutFrame::AddChild(ISceneGNode* node, std::int32_t index)
{
    // The flag is set before the group is asked, so a refused child costs one extra layout run and
    // nothing worse.
    m_layoutDirty = true;
    return MGroup::AddChild(node, index);
}

bool ILayoutFrame::RemoveChildAt(std::int32_t index, bool unregister)
{
    m_layoutDirty = true;
    return MGroup::RemoveChildAt(index, unregister);
}

// --- Bounds, hits and drawing.

bool ILayoutFrame::updateBounds(UpdateFrame& frame)
{
    // A hidden frame adds no bounds and runs no layout; m_layoutDirty stays as it is, so a pending
    // layout is done once the frame is shown.
    if (!isShownOrBounded()) {
        m_bounds = FRect();
        m_boundsStale = false;
        return false;
    }
    // The frame's size depends on the enclosing component, so an ordinary pass stops here before
    // any layout or bounds. Only a forced pass goes through.
    if (m_sizeToParent && getParentScreenComponent(false) && !frame.force)
        return true;
    if (m_autoRecalculate || m_layoutDirty) {
        // The children are measured first so that the layout has their current sizes. This happens
        // on a copy with its own empty bounds, because the caller's frame must not collect bounds
        // from places the children are about to leave.
        UpdateFrame first = frame;
        first.transform = frame.transform * GetLocalTransform();
        first.bounds = FRect();
        FRect ignored;
        GetChildrenBounds(first, ignored);
        m_recalculating = true;
        recalculateLayout();
        m_recalculating = false;
    }
    m_boundsStale = true; // the group's pass runs every time here
    bool changed = MGroup::updateBounds(frame);
    // The frame's own bounds are its effective rectangle.
    FRect mapped;
    transformRectBounds(mapped, m_effectiveRect, frame.transform);
    // Taking out the translation means that a change of the parent's translation alone does not
    // count as changed bounds. It is added back for the parent's bounds and for the drawn
    // rectangle.
    const FRect bounds = mapped.moved(-frame.transform.tx, -frame.transform.ty);
    changed |= !(bounds == m_floatBounds);
    m_floatBounds = bounds;
    if (!hasFlag(NodeFlag::NotBoundsContributor) && (isVisible() || isInputEnabled()))
        frame.addBounds(bounds.moved(frame.transform.tx, frame.transform.ty));
    const FRect placed = bounds.moved(frame.transform.tx, frame.transform.ty);
    // The left and top edges round down and the size rounds up on its own: left 10.5 and width
    // 20.25 give 10 and 10 + 21 = 31.
    const double left = std::floor(double(placed.left)), top = std::floor(double(placed.top));
    m_drawnRect = {pixelOf(left), pixelOf(top), pixelOf(left + std::ceil(double(placed.width()))),
                   pixelOf(top + std::ceil(double(placed.height())))};
    return changed;
}

bool ILayoutFrame::isSizedToParent() const
{
    return m_sizeToParent && getParentScreenComponent(false) != nullptr;
}

// Fits the frame into the enclosing screen component. The component's rectangle is carried into
// this frame's space through both world transforms, and the frame takes the component's
// proportions around the mapped centre. Nothing happens if the component has no size-and-move
// interface, if the world transform cannot be inverted or if the component has no area.
void ILayoutFrame::sizeToParent()
{
    ISceneGNode* component = m_sizeToParent ? getParentScreenComponent(false) : nullptr;
    MSizeMove* sizeMove = component ? querySizeMove(component) : nullptr;
    if (!sizeMove)
        return;
    const FRect rect = sizeMove->getRect(0);
    AffineTransform2D toFrame;
    if (!toFrame.setToInverse(worldTransform()))
        return;
    const AffineTransform2D t = toFrame * component->worldTransform();
    FloatPoint centre{(rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f};
    t.transformInPlace(centre);
    FloatPoint edges;
    transformedEdgeLengths(edges, rect, t);
    const float w = rect.width(), h = rect.height();
    // Written as a negated test so that a NaN size is turned away along with zero, ahead of the
    // divisions below.
    if (!(w > 0.0f && h > 0.0f))
        return;
    // One factor for both axes keeps the proportions. A 200 by 100 component whose edges map to
    // 100 and 100 gives min(0.5, 1) = 0.5, so the frame becomes 100 by 50.
    const float s = std::min(edges.x / w, edges.y / h);
    setRect({centre.x - w * s / 2, centre.y - h * s / 2, centre.x + w * s / 2, centre.y + h * s / 2}, true);
    // setRect returns early when the rectangle is unchanged, so the layout is invalidated here in
    // either case.
    invalidateLayout();
}

void ILayoutFrame::invalidate(DirtyList& dirty)
{
    // The children work on a list of their own, so the flags changed for this frame do not reach
    // the caller; only the collected rectangles are passed back.
    DirtyList inner;
    inner.drawing = dirty.drawing && isVisible();
    inner.opacity = dirty.opacity;
    if (isVisible())
        invalidateChildren(inner);
    invalidateBounds(m_drawnRect, inner);
    dirty.rects.insert(dirty.rects.end(), inner.rects.begin(), inner.rects.end());
}

bool ILayoutFrame::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isVisible() || !isInputEnabled())
        return false;
    return MGroup::HitTest(point, result);
}

bool ILayoutFrame::onActiveTraversal(bool active)
{
    const bool result = MGroup::onActiveTraversal(active);
    if (active) {
        // A frame read from a record without a layout gets a grid here, so an active frame has one
        // to attach and prepare. Deactivation leaves the layout alone.
        m_layoutDirty = true;
        if (!m_layout)
            m_layout = createLayout(LayoutKind::Grid, this);
        m_layout->attach(this);
        m_layout->init();
    }
    return result;
}

// --- Size and move.

FloatPoint ILayoutFrame::getLocation() const
{
    return {(m_worldRect.left + m_worldRect.right) * 0.5f, (m_worldRect.top + m_worldRect.bottom) * 0.5f};
}

void ILayoutFrame::setLocation(const FloatPoint& point, bool force)
{
    const FloatPoint centre = getLocation();
    // The location is the centre, not a corner: with a rectangle from 0 to 100, moving to 70
    // shifts it by 20.
    moveBy(point.x - centre.x, point.y - centre.y, force);
}

void ILayoutFrame::moveBy(float dx, float dy, bool)
{
    if (dx == 0.0f && dy == 0.0f)
        return;
    m_worldRect = m_worldRect.moved(dx, dy);
    updateEffectiveRect();
    invalidateLayout();
    propertyChanged(PropId::Rect);
}

void ILayoutFrame::setDims(float width, float height, bool force)
{
    if (width == getWidth() && height == getHeight())
        return;
    const FloatPoint c = getLocation();
    // The centre stays put: width 40 around 50 gives 30 to 70. A negative size turns the edges
    // round, and setRect then refuses it.
    setRect({c.x - width / 2, c.y - height / 2, c.x + width / 2, c.y + height / 2}, force);
}

void ILayoutFrame::setRect(const FRect& rect, bool)
{
    if (rect == m_worldRect)
        return;
    // The negated form also refuses a NaN edge. The old rectangle stays, but Rect is still
    // announced.
    if (!(rect.left <= rect.right && rect.top <= rect.bottom)) {
        propertyChanged(PropId::Rect);
        return;
    }
    m_worldRect = rect;
    updateEffectiveRect();
    invalidateLayout();
    propertyChanged(PropId::Rect);
    propertyChanged(PropId::Dims);
}

void ILayoutFrame::setLockPosition(std::int32_t mode)
{
    // Only the low byte is kept, which is all that Write stores: 0x101 becomes 1.
    m_lockPosition = mode & 0xFF;
    propertyChanged(PropId::LockPosition);
}

void ILayoutFrame::setLockDimensions(std::int32_t mode)
{
    m_lockDimensions = mode & 0xFF;
    propertyChanged(PropId::LockDimensions);
}

void ILayoutFrame::setSizeToEnclosingActor(bool on, const FRect* insets)
{
    if (on == m_sizeToParent)
        return;
    // New insets are laid out at once, before the mode changes; a null pointer keeps the present
    // ones.
    if (insets && m_layout && !(*insets == m_layout->insets())) {
        m_layout->setInsets(*insets);
        m_layout->doLayout(m_duration);
    }
    m_sizeToParent = on;
    invalidateLayout();
}

const FRect& ILayoutFrame::getInsets() const
{
    // The static gives callers something to refer to when there is no layout. Otherwise the
    // reference belongs to the layout and ends when setLayout replaces it.
    static const FRect none;
    return m_layout ? m_layout->insets() : none;
}

// --- Properties.

int ILayoutFrame::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // Kind 0 stands for no layout, so the kind checks for rows and columns below also guard the
    // pointer.
    const std::int32_t kind = m_layout ? m_layout->getType() : 0;
    switch (d ? d->id() : 0) {
    case PropId::LayoutAlgo:
        return values.addOne(d, IVariant(kind));
    case PropId::RowPad:
        return values.addOne(d, IVariant(m_layout ? m_layout->rowPad() : 0.0f));
    case PropId::ColPad:
        return values.addOne(d, IVariant(m_layout ? m_layout->colPad() : 0.0f));
    case PropId::LayoutHorzAlignment:
        // One word holds both alignments, the horizontal in the low three bits and the vertical in
        // the next three. The vertical value is not shifted down: 0x11 answers 1 here and 0x10
        // below.
        return values.addOne(d, IVariant(std::int32_t(m_layout ? m_layout->alignment() & 0x07 : 0)));
    case PropId::LayoutVertAlignment:
        return values.addOne(d, IVariant(std::int32_t(m_layout ? m_layout->alignment() & 0x38 : 0)));
    case PropId::NumRows:
        if (kind == LayoutKind::Grid || kind == LayoutKind::Tiler)
            return values.addOne(d, IVariant(float(m_layout->rows())));
        break;
    case PropId::NumColumns:
        if (kind == LayoutKind::Grid)
            return values.addOne(d, IVariant(float(m_layout->columns())));
        break;
    case PropId::AutoRecalculate:
        return values.addOne(d, IVariant(m_autoRecalculate));
    case PropId::SizeTo:
        return values.addOne(d, IVariant(std::int32_t(m_sizeToParent ? 2 : 0)));
    case PropId::AnimationDuration:
        return values.addOne(d, IVariant(m_duration));
    default:
        break;
    }
    if (const int n = getSizeMoveProperty(d, values))
        return n;
    return MGroup::GetProperty(d, values, flags);
}

// Handles one entry per call: a branch that takes it advances the cursor and returns 1. Anything
// else goes to the size-and-move properties and then to the group with the cursor where it was.
// The value is copied up front, so it outlives the cursor's step.
int ILayoutFrame::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant value = cursor->value;
    const std::int32_t kind = m_layout ? m_layout->getType() : 0;
    switch (cursor->descriptor->id()) {
    case PropId::LayoutAlgo:
        ++cursor;
        setLayoutKind(value.toInt());
        return 1;
    case PropId::RowPad:
        ++cursor;
        setPadding(value.toFloat(), m_layout ? m_layout->colPad() : 0.0f);
        return 1;
    case PropId::ColPad:
        ++cursor;
        setPadding(m_layout ? m_layout->rowPad() : 0.0f, value.toFloat());
        return 1;
    case PropId::LayoutHorzAlignment:
        ++cursor;
        // Only the horizontal bits are replaced, and bits outside the mask are dropped from the
        // new value. Alignment 0x0A with a new value of 1 becomes 0x09.
        setAlignment(((m_layout ? m_layout->alignment() : 0) & ~0x07u) | (std::uint32_t(value.toInt()) & 0x07u));
        return 1;
    case PropId::LayoutVertAlignment:
        ++cursor;
        setAlignment(((m_layout ? m_layout->alignment() : 0) & ~0x38u) | (std::uint32_t(value.toInt()) & 0x38u));
        return 1;
    case PropId::NumRows:
        if (kind == LayoutKind::Grid || kind == LayoutKind::Tiler) {
            ++cursor;
            const std::int32_t before = m_layout->rows();
            m_layout->setRows(value.toInt());
            // The count is read back from the layout, so the announcement follows what it holds
            // now and not what was asked for.
            if (m_layout->rows() != before)
                propertyChanged(PropId::NumRows);
            return 1;
        }
        break;
    case PropId::NumColumns:
        if (kind == LayoutKind::Grid) {
            ++cursor;
            const std::int32_t before = m_layout->columns();
            m_layout->setColumns(value.toInt());
            if (m_layout->columns() != before) {
                propertyChanged(PropId::NumColumns);
                m_layoutDirty = true;
            }
            return 1;
        }
        break;
    case PropId::AutoRecalculate:
        ++cursor;
        m_autoRecalculate = value.toBool();
        return 1;
    case PropId::SizeTo: {
        ++cursor;
        std::int32_t mode = 0;
        // Text is compared without regard to case, and any word but "Actor" turns the fitting off.
        // Among numbers only 2 turns it on.
        if (value.type() == IVariant::TString || value.type() == IVariant::TAtom)
            mode = strcasecmp(value.toString().c_str(), "Actor") == 0 ? 2 : 0;
        else
            mode = value.toInt();
        setSizeToEnclosingActor(mode == 2, nullptr);
        return 1;
    }
    case PropId::AnimationDuration:
        ++cursor;
        m_duration = value.toFloat();
        propertyChanged(PropId::AnimationDuration);
        return 1;
    default:
        break;
    }
    if (const int n = setSizeMoveProperty(cursor, end))
        return n;
    return MGroup::SetProperty(cursor, end);
}

bool ILayoutFrame::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool ILayoutFrame::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

// --- Stored form.

void ILayoutFrame::Write(INodeRecordFile& file, Storage& storage)
{
    MGroup::Write(file, storage);
    storage << m_worldRect.left << m_worldRect.top << m_worldRect.right << m_worldRect.bottom;
    storage.writeByte(static_cast<char>(m_lockPosition));
    storage.writeByte(static_cast<char>(m_lockDimensions));
    storage.writeBool(m_sizeToParent);
    // Kind 0 tells the reader that no layout record follows. The order of all these fields must
    // stay that of Read.
    storage.writeByte(static_cast<char>(m_layout ? m_layout->getType() : 0));
    if (m_layout)
        m_layout->Write(storage);
    storage << m_duration;
}

void ILayoutFrame::Read(INodeRecordFile& file, Storage& storage)
{
    MGroup::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    storage >> m_worldRect.left >> m_worldRect.top >> m_worldRect.right >> m_worldRect.bottom;
    m_lockPosition = static_cast<std::uint8_t>(storage.readByte());
    m_lockDimensions = static_cast<std::uint8_t>(storage.readByte());
    m_sizeToParent = storage.readBool();
    // Versions 0x80006 and 0x80007 hold both the four skipped floats and a layout, so the floats
    // have to be passed over before the kind is read.
    if (version < LayoutFrameFormat::ExtraFloats) {
        float skipped[4];
        storage >> skipped[0] >> skipped[1] >> skipped[2] >> skipped[3];
    }
    std::unique_ptr<ALayout> layout;
    if (version >= LayoutFrameFormat::LayoutKind) {
        // The unsigned cast keeps a byte such as 200 from turning into a negative kind.
        const std::int32_t kind = static_cast<std::uint8_t>(storage.readByte());
        if (kind != 0) {
            layout = createLayout(kind, this);
            if (layout)
                layout->Read(file, storage);
        }
    }
    if (version >= LayoutFrameFormat::Duration)
        storage >> m_duration;
    // The new layout replaces the old one only after its record was read, so an exception on the
    // way leaves the old one in place. For a record without a layout the pointer stays null until
    // activation.
    m_layout = std::move(layout);
    m_layoutDirty = true;
    updateEffectiveRect();
}

} // namespace TW
