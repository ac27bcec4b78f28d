/*
 * Shows child nodes through a viewport that can scroll, zoom and rotate, and keeps the registered
 * scroll bars in step with it. The wheel, scroll commands and scroll properties all lead to
 * scrollTo, which constrains the point, stores the viewport through setViewport and then moves the
 * bars. setViewport rebuilds the view transform, which GetLocalTransform joins to the component's
 * own. The bounds pass records where the children lie, and the next Update turns that into the
 * content rectangle, which limits scrolling and gives the bars their ranges. A layout flag links
 * the two: changes raise it, and updateContent works only while it is raised.
 */
#include "ui/UIScrollingForm.h"

#include "foundation/Storage.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/StoredValues.h"
#include "ui/UIScrollbar.h"

#include <cmath>
#include <strings.h>
#include <memory>

namespace TW {

namespace {

// Versions at which the record changes shape: from the first on the short record applies, up to
// and including the second it starts with two extra rectangles, and from the third on the borders
// follow.
constexpr std::uint32_t kFormRecord = 0x90015;
constexpr std::uint32_t kFormExtraRects = 0x90018;
constexpr std::uint32_t kFormBorders = 0x90019;
constexpr float kDegreesToRadians = 0.017453292f;

// The shift along one axis that brings [lo, hi] into [clo, chi].
float constrainShift(float lo, float hi, float clo, float chi)
{
    // With room to spare, the range moves only as far as needed: [90, 110] in [0, 100] gives -10,
    // and [-5, 15] gives 5.
    if (chi - clo > hi - lo) {
        float shift = hi > chi ? chi - hi : 0.0f;
        if (clo > lo + shift)
            shift = clo - lo;
        return shift;
    }
    // A range as long as the limits or longer cannot fit with room to spare, so the starts are
    // aligned: [20, 140] in [0, 100] gives -20.
    return clo - lo;
}

} // namespace

ISceneGNode* makeScrollingForm()
{
    return new UIScrollingForm();
}

UIScrollingForm::UIScrollingForm(const char* name) : UIScreenComponent(name)
{
    m_baseflags |= AutoScrollToContent | KeepViewerWithinContent | ComponentFlag::ClipChildren;
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::None;
    // The order matters: the viewport starts as a copy of the local rectangle, and the view
    // transform is built from both.
    recomputeLocal();
    m_viewport = m_local;
    rebuildViewTransform();
}

const ISceneGNodeClassDescription* UIScrollingForm::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIScrollingForm);
}

ISceneGNode* UIScrollingForm::Clone() const
{
    // The unique_ptr owns the copy until its children are cloned, so an exception there does not
    // leak it.
    auto copy = std::make_unique<UIScrollingForm>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UIScrollingForm::accept(IVisitor& visitor)
{
    visitor.visitScrollingForm(this);
}

// --- File record.

void UIScrollingForm::Write(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Write(file, storage);
    writeRect(storage, m_content);
    storage << m_unitsPerPixel.x << m_unitsPerPixel.y << m_rotation;
    writeRect(storage, m_borders);
}

void UIScrollingForm::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    FRect ignored;
    if (version >= kFormRecord) {
        // Values that are no longer kept must still be read, or the fields after them would be
        // taken from the wrong place in the storage.
        if (version <= kFormExtraRects) {
            readRect(storage, ignored);
            readRect(storage, ignored);
        }
        readRect(storage, m_content);
        storage >> m_unitsPerPixel.x >> m_unitsPerPixel.y >> m_rotation;
    } else {
        readRect(storage, m_content);
        readRect(storage, ignored);
        readRect(storage, ignored);
        storage.readCompactInt();
        storage.readCompactInt();
        storage >> m_unitsPerPixel.x >> m_unitsPerPixel.y;
        float f = 0.0f;
        storage >> f >> f >> f >> f;
        storage.readBool();
        storage.readBool();
        // A record older than kFormRecord gives the form a fixed geometry: at the origin, 800 by
        // 600.
        setPivot(0.0f, 0.0f);
        moveTo(0.0f, 0.0f, true);
        UIScreenComponent::setRect(FRect{0.0f, 0.0f, 800.0f, 600.0f}, true);
    }
    if (version >= kFormBorders)
        readRect(storage, m_borders);
    // The stored content rectangle is dropped. With the flag raised, the next updateContent
    // derives it again from the children or, without any bounds, from the viewport.
    m_content = FRect();
    m_layoutInvalid = true;
    rebuildViewTransform();
}

// --- View.

void UIScrollingForm::recomputeLocal()
{
    AffineTransform2D inverse;
    updateTransform(false);
    // The local rectangle is the final rectangle taken back through the component's transform. A
    // transform without an inverse leaves the final rectangle as it is.
    m_local = inverse.setToInverse(m_transform) ? inverse.mapRectBounds(m_finalRect) : m_finalRect;
}

void UIScrollingForm::rebuildViewTransform()
{
    const float c = std::cos(m_rotation);
    const float s = std::sin(m_rotation);
    const AffineTransform2D rotate(c, -s, 0.0f, s, c, 0.0f);
    const AffineTransform2D scale(m_zoom, 0.0f, 0.0f, 0.0f, m_zoom, 0.0f);
    // Read from right to left: the viewport's corner goes to the origin, then zoom and rotation
    // apply about it, then it lands on the local corner. With zoom 2, no rotation, viewport left
    // 30 and local left 0, content x 40 appears at (40 - 30) * 2 = 20.
    m_viewTransform = AffineTransform2D::translation(m_local.left, m_local.top) * rotate * scale *
                      AffineTransform2D::translation(-m_viewport.left, -m_viewport.top);
    m_dirty = 1;
    invalidateLayout();
}

AffineTransform2D UIScrollingForm::GetLocalTransform() const
{
    return UIScreenComponent::GetLocalTransform() * m_viewTransform;
}

FRect UIScrollingForm::constrainTo(const FRect& r, const FRect& c)
{
    const float dx = constrainShift(r.left, r.right, c.left, c.right);
    const float dy = constrainShift(r.top, r.bottom, c.top, c.bottom);
    return r.moved(dx, dy);
}

void UIScrollingForm::scrollTo(const FloatPoint& point)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return;
    // Set even when the point turns out to change nothing, so that updateContent no longer jumps
    // to the start of the content.
    m_scrolled = true;
    FRect r = m_viewport.moved(point.x - m_viewport.left, point.y - m_viewport.top);
    // Before any content has been measured its rectangle has no extent, and constraining to it
    // would pin the view to its corner.
    if (hasComponentFlag(KeepViewerWithinContent) && !(m_content.width() == 0.0f && m_content.height() == 0.0f))
        r = constrainTo(r, m_content);
    // Stopping here also ends the loop in which a bar answers setValue with a scroll command for
    // the point the form already has.
    if (r == m_viewport)
        return;
    // The viewport goes first because it renews the bars' ranges, and a bar clamps a new value to
    // its range.
    setViewport(r);
    updateScrollBarPositions();
    propertyChanged(PropId::ScrollPoint);
}

void UIScrollingForm::scrollBy(const FloatPoint& delta)
{
    scrollTo(FloatPoint{m_viewport.left + delta.x, m_viewport.top + delta.y});
}

void UIScrollingForm::setViewport(const FRect& rect)
{
    // Stores the rectangle as given: constraining it and moving the bars' thumbs are left to the
    // caller.
    if (rect == m_viewport)
        return;
    m_viewport = rect;
    markForRedraw();
    // Rebuilding the view transform invalidates the layout.
    rebuildViewTransform();
    updateScrollBarRanges();
    // Cleared again because a moved viewport alone does not change the children's extent in
    // content coordinates. The next bounds pass raises the flag if the bounds or their transform
    // differ.
    m_layoutInvalid = false;
}

void UIScrollingForm::onSizeChanged(float, float)
{
    recomputeLocal();
    // The scroll point stays and only the extent follows the size: a form 800 wide at zoom 2 shows
    // 400 content units.
    setViewport(FRect{m_viewport.left, m_viewport.top, m_viewport.left + m_local.width() / m_zoom,
                      m_viewport.top + m_local.height() / m_zoom});
    // Needed even after setViewport, which returns early for an equal viewport although the local
    // rectangle may have moved.
    rebuildViewTransform();
}

void UIScrollingForm::setZoom(float zoom)
{
    // The negated comparison turns away NaN as well as zero and negative zooms, since the zoom is
    // a divisor below.
    if (zoom == m_zoom || !(zoom > 0.0f) || !std::isfinite(zoom))
        return;
    const FRect r{m_viewport.left, m_viewport.top, m_viewport.left + m_local.width() / zoom,
                  m_viewport.top + m_local.height() / zoom};
    // Must precede setViewport, which rebuilds the view transform from m_zoom. The top left corner
    // stays in place: going from zoom 1 to 2 halves the visible width and height.
    m_zoom = zoom;
    setViewport(r);
    rebuildViewTransform();
    propertyChanged(PropId::Zoom);
}

void UIScrollingForm::setRotation(float degrees)
{
    // Taken in degrees and kept in radians, so 90 is stored as about 1.5708; GetProperty converts
    // back.
    const float radians = degrees * kDegreesToRadians;
    if (radians == m_rotation || !std::isfinite(radians))
        return;
    m_rotation = radians;
    rebuildViewTransform();
    propertyChanged(PropId::Rotation);
}

void UIScrollingForm::setBorders(const FRect& borders)
{
    if (borders == m_borders)
        return;
    m_borders = borders;
    invalidateLayout();
    markForRedraw();
}

void UIScrollingForm::setKeepViewerWithinContent(bool on)
{
    m_layoutInvalid = true;
    changeComponentFlag(KeepViewerWithinContent, on, PropId::KeepViewerWithinContent);
}

void UIScrollingForm::setAutoScrollToContent(bool on)
{
    m_layoutInvalid = true;
    changeComponentFlag(AutoScrollToContent, on, PropId::AutoScrollToContent);
}

void UIScrollingForm::invalidateLayout()
{
    // Raises the form's own flag for updateContent besides invalidating the component's layout.
    m_layoutInvalid = true;
    UIScreenComponent::invalidateLayout();
}

bool UIScrollingForm::GetChildrenBounds(UpdateFrame& frame, FRect& out)
{
    const bool changed = UIScreenComponent::GetChildrenBounds(frame, out);
    // Content that appears or moves is taken into the content rectangle at the next update.
    if (!(out == m_childrenWindowBounds) || !(frame.transform == m_childrenTransform))
        m_layoutInvalid = true;
    // The bounds are kept with the transform they were taken through, because updateContent needs
    // its inverse to bring them back to content coordinates.
    m_childrenWindowBounds = out;
    m_childrenTransform = frame.transform;
    return changed;
}

void UIScrollingForm::updateContent()
{
    if (!m_layoutInvalid)
        return;
    // Lowered before the work, so that an invalidation raised while scrolling below is not lost.
    m_layoutInvalid = false;
    // The children's bounds back in content coordinates.
    FRect b;
    AffineTransform2D toContent;
    if (!m_childrenWindowBounds.isEmpty() && toContent.setToInverse(m_childrenTransform))
        b = toContent.mapRectBounds(m_childrenWindowBounds);
    // Without measurable children the content is the viewport itself, which leaves the bars
    // nothing to scroll over.
    FRect c = m_viewport;
    if (b.width() > 0.0f || b.height() > 0.0f) {
        // Borders widen the content: children from 10 to 210 with borders of 5 give 5 to 215.
        // Negative borders can turn the rectangle inside out, and it then becomes empty.
        c = {b.left - m_borders.left, b.top - m_borders.top, b.right + m_borders.right, b.bottom + m_borders.bottom};
        if (c.right < c.left || c.bottom < c.top)
            c = FRect();
    }
    if (c == m_content)
        return;
    m_content = c;
    const FRect r = constrainTo(m_viewport, m_content);
    // An unscrolled form starts at the content's top left corner. scrollTo sets m_scrolled, so
    // later content changes move the view only if AutoScrollToContent is on and the viewport no
    // longer fits.
    if (!m_scrolled)
        scrollTo(FloatPoint{m_content.left, m_content.top});
    else if (hasComponentFlag(AutoScrollToContent) && !(r == m_viewport))
        scrollBy(FloatPoint{r.left - m_viewport.left, r.top - m_viewport.top});
    // New content gives the bars new ranges even when the view stays where it was.
    updateScrollBarRanges();
}

void UIScrollingForm::Update(UpdateFrame& frame)
{
    UIScreenComponent::Update(frame);
    updateContent();
}

bool UIScrollingForm::onActiveTraversal(bool active)
{
    const bool result = UIScreenComponent::onActiveTraversal(active);
    if (active)
        onSizeChanged(getWidth(), getHeight());
    return result;
}

// --- Input and commands.

ISceneGNode* UIScrollingForm::HandleEvent(IEvent* event)
{
    if (!isInputEnabled())
        return nullptr;
    ISceneGNode* handler = UIScreenComponent::HandleEvent(event);
    // The wheel event carries its steps as its key.
    if (!handler && event && event->kind() == EventKind::Wheel && event->modifiers() == 0) {
        // The key counts content units, not pixels: a key of 3 moves the scroll point down by 3 at
        // whatever zoom.
        scrollBy(FloatPoint{0.0f, static_cast<float>(event->key())});
        return this;
    }
    return handler;
}

bool UIScrollingForm::OnCommand(ToolCommand& command)
{
    const TWString target = command.getTarget();
    auto is = [&](const char* text) { return strcasecmp(target.c_str(), text) == 0; };
    auto* scroll = dynamic_cast<ScrollCommand*>(&command);
    if (is("_ScrollbarActivation")) {
        if (scroll) {
            auto* bar = dynamic_cast<UIScrollbar*>(command.sender);
            // A bar that deactivates, or a sender that is not a scroll bar, clears the handle for
            // its direction to 0. Other directions leave both handles alone.
            const std::uint32_t handle = scroll->activationFlag() && bar ? NodeHandles::handleOf(bar) : 0;
            if (scroll->orientation() == ScrollDirection::Horizontal)
                m_horizontalBar = handle;
            else if (scroll->orientation() == ScrollDirection::Vertical)
                m_verticalBar = handle;
        }
        updateScrollBarRanges();
        return true;
    }
    if (is("Scroll")) {
        // These commands count as handled but do not scroll, including one whose previous value is
        // exactly -1.
        if (!scroll || strcasecmp(command.command.c_str(), "ToLocation") == 0 || scroll->previousValue() == -1.0f)
            return true;
        const float v = scroll->newValue();
        const bool vertical = strcasecmp(command.command.c_str(), "Vertical") == 0;
        const FloatPoint at = scrollPoint();
        // The comparison drops a bar's echo of the current point before scrollTo can mark the form
        // as scrolled. A direction other than "Vertical" is taken as horizontal.
        if (std::isfinite(v) && v != (vertical ? at.y : at.x))
            scrollTo(vertical ? FloatPoint{at.x, v} : FloatPoint{v, at.y});
        return true;
    }
    return UIScreenComponent::OnCommand(command);
}

UIScrollbar* UIScrollingForm::horizontalBar() const
{
    // Looked up on each call instead of keeping a pointer, as the form does not own the bar.
    // Callers must test for null.
    return dynamic_cast<UIScrollbar*>(NodeHandles::resolve(m_horizontalBar));
}

UIScrollbar* UIScrollingForm::verticalBar() const
{
    return dynamic_cast<UIScrollbar*>(NodeHandles::resolve(m_verticalBar));
}

void UIScrollingForm::updateScrollBarRanges()
{
    if (UIScrollbar* bar = verticalBar()) {
        const float p = std::ceil(m_viewport.height());
        // The maximum is the last scroll point that still fills the view. Content from 0 to 1000
        // in a viewport 300.5 high gives the range 0 to 699.5, a page of 300 and a unit of 30.
        // Shorter content gives an empty range at its top.
        bar->setRange(m_content.top, std::max(m_content.bottom - m_viewport.height(), m_content.top));
        bar->setPageIncrement(p - 1.0f);
        bar->setUnitIncrement((p - 1.0f) / 10.0f);
    }
    if (UIScrollbar* bar = horizontalBar()) {
        const float p = std::ceil(m_viewport.width());
        bar->setRange(m_content.left, std::max(m_content.right - m_viewport.width(), m_content.left));
        bar->setPageIncrement(p - 1.0f);
        bar->setUnitIncrement((p - 1.0f) / 10.0f);
    }
}

void UIScrollingForm::updateScrollBarPositions()
{
    // Setting a bar's value may scroll this form back through its command:
    // the point is taken once.
    const FloatPoint at = scrollPoint();
    if (UIScrollbar* bar = verticalBar())
        bar->setValue(at.y, true);
    if (UIScrollbar* bar = horizontalBar())
        bar->setValue(at.x, true);
}

// --- Properties.

int UIScrollingForm::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::ScrollPoint:
    case PropId::ViewportLocation:
        values.add(d, IVariant(m_viewport.left));
        // A point takes two entries, the second under the continuation descriptor, and the result
        // counts both.
        values.add(continuationDescriptor(), IVariant(m_viewport.top));
        return 2;
    case PropId::ScrollPointX:
    case PropId::ViewportLocationX:
        return values.addOne(d, IVariant(m_viewport.left));
    case PropId::ScrollPointY:
    case PropId::ViewportLocationY:
        return values.addOne(d, IVariant(m_viewport.top));
    case PropId::Dimensions:
        values.add(d, IVariant(m_viewport.width()));
        values.add(continuationDescriptor(), IVariant(m_viewport.height()));
        return 2;
    case PropId::DimensionsWidth:
        return values.addOne(d, IVariant(m_viewport.width()));
    case PropId::DimensionsHeight:
        return values.addOne(d, IVariant(m_viewport.height()));
    case PropId::Zoom:
        return values.addOne(d, IVariant(m_zoom));
    case PropId::Rotation:
        return values.addOne(d, IVariant(m_rotation / kDegreesToRadians));
    case PropId::AutoScrollToContent:
        return values.addOne(d, IVariant(hasComponentFlag(AutoScrollToContent)));
    case PropId::KeepViewerWithinContent:
        return values.addOne(d, IVariant(hasComponentFlag(KeepViewerWithinContent)));
    default:
        if (const int n = getRectProperty(d, values, m_borders, RectPropertyIds::Borders))
            return n;
        return UIScreenComponent::GetProperty(d, values, flags);
    }
}

int UIScrollingForm::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    {
        // Edited as a copy, so that setBorders still sees the old borders and can tell whether
        // anything changed.
        FRect borders = m_borders;
        if (const int n = setRectProperty(cursor, end, borders, RectPropertyIds::Borders)) {
            setBorders(borders);
            return n;
        }
    }
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::ScrollPoint:
    case PropId::ViewportLocation: {
        // A point needs two entries. With fewer, nothing is consumed and the cursor stays where it
        // was.
        if (std::distance(cursor, end) < 2)
            return 0;
        // Both numbers are read before the cursor moves past them.
        const FloatPoint p{value.toFloat(), (cursor + 1)->value.toFloat()};
        cursor += 2;
        scrollTo(p);
        return 2;
    }
    case PropId::ScrollPointX:
    case PropId::ViewportLocationX:
        scrollTo(FloatPoint{value.toFloat(), m_viewport.top});
        break;
    case PropId::ScrollPointY:
    case PropId::ViewportLocationY:
        scrollTo(FloatPoint{m_viewport.left, value.toFloat()});
        break;
    case PropId::Dimensions: {
        if (std::distance(cursor, end) < 2)
            return 0;
        const float w = value.toFloat();
        cursor += 2;
        if (m_viewport.width() > 0.0f)
            setZoom(w / m_viewport.width());
        return 2;
    }
    case PropId::DimensionsWidth:
        if (m_viewport.width() > 0.0f)
            setZoom(value.toFloat() / m_viewport.width());
        break;
    case PropId::DimensionsHeight:
        if (m_viewport.height() > 0.0f)
            setZoom(value.toFloat() / m_viewport.height());
        break;
    case PropId::Zoom:
        setZoom(value.toFloat());
        break;
    case PropId::Rotation:
        setRotation(value.toFloat());
        break;
    case PropId::AutoScrollToContent:
        setAutoScrollToContent(value.toBool());
        break;
    case PropId::KeepViewerWithinContent:
        setKeepViewerWithinContent(value.toBool());
        break;
    default:
        return UIScreenComponent::SetProperty(cursor, end);
    }
    // The single-value cases that break out of the switch consume one entry here; the others
    // advance the cursor themselves or leave it to the component.
    ++cursor;
    return 1;
}

} // namespace TW
