// How a screen component moves and sizes itself: the world rectangle W follows
// the location and pivot, locks and flipping act on it, the three size modes
// decide where it comes from, and the bounds pass turns it into the group bounds
// and the integer screen rectangle.
#include "scenegraph/PropertyIds.h"
#include "scenegraph/ViewServices.h"
#include "ui/UIScreenComponent.h"
#include "visuals/DragCommand.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// Both lock words use these bits. In m_lockPosition they hold x and y, in m_lockDimensions width
// and height, and 3 holds both.
constexpr std::int32_t kLockX = 1;
constexpr std::int32_t kLockY = 2;

} // namespace

// Reads the size from W itself, so a caller that changes the size must write it into W first, and
// must call finalizeRect afterwards because F is not touched here. With position (50, 40), pivot
// (10, 0) and a W of 20 by 10, the centre is (40, 40) and W becomes {30, 35, 50, 45}.
void UIScreenComponent::centreWorldRect()
{
    const float w = m_worldRect.width();
    const float h = m_worldRect.height();
    const float cx = m_position.x - m_pivot.x;
    const float cy = m_position.y - m_pivot.y;
    m_worldRect = {cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f};
}

// Turned into a relative move so that moveBy remains the one place where the position locks are
// applied.
void UIScreenComponent::moveTo(float x, float y, bool force)
{
    moveBy(x - m_position.x, y - m_position.y, force);
}

void UIScreenComponent::moveBy(float dx, float dy, bool force)
{
    if (dx == 0.0f && dy == 0.0f)
        return;
    float x = m_position.x + dx;
    float y = m_position.y + dy;
    if (!force) {
        if (m_lockPosition & kLockX)
            x = m_position.x;
        if (m_lockPosition & kLockY)
            y = m_position.y;
    }
    // The call must name MJoint: the component's own setPosition goes through moveTo back into
    // moveBy and would recurse without end.
    MJoint::setPosition(x, y);
    // Without the flag the location need not be the centre of W, so W is shifted instead of
    // recentred, and setRect does the finalizing, the relayout and the announcements.
    if (!hasComponentFlag(ComponentFlag::ActorLocationIsCenter)) {
        setRect(m_worldRect.moved(dx, dy), force);
        return;
    }
    // In Children mode W comes from the children's bounds and need not be centred on the location,
    // so it is shifted too. In the other modes it is rebuilt around the new location.
    if (m_sizeTo == ComponentSizeTo::Children)
        m_worldRect = m_worldRect.moved(dx, dy);
    else
        centreWorldRect();
    finalizeRect();
    invalidateLayout();
    propertyChanged(PropId::Location);
}

// The component grows around its centre, not from its top left corner. At position (50, 50) with
// no pivot, going from 20 by 20 to 40 by 20 gives W = {30, 40, 70, 60}. A locked axis keeps its
// present size unless force is set.
void UIScreenComponent::setDims(float width, float height, bool force)
{
    if (!force) {
        if (m_lockDimensions & kLockX)
            width = m_worldRect.width();
        if (m_lockDimensions & kLockY)
            height = m_worldRect.height();
    }
    if (width == m_worldRect.width() && height == m_worldRect.height())
        return;
    // Only the size of this interim rectangle matters: centreWorldRect reads width and height from
    // it and then places it anew.
    m_worldRect.right = m_worldRect.left + width;
    m_worldRect.bottom = m_worldRect.top + height;
    centreWorldRect();
    finalizeRect();
    propertyChanged(PropId::Dims);
    propertyChanged(PropId::Rect);
    // Called last, so that an override already finds the new W and F.
    onSizeChanged(width, height);
}

FRect UIScreenComponent::getRect(std::int32_t kind) const
{
    // Kinds beyond 3 are not rectangles of this component; the caller's value stays.
    return kind >= 0 && kind <= 3 ? m_worldRect : FRect();
}

void UIScreenComponent::setRect(const FRect& rect, bool force)
{
    if (rect == m_worldRect)
        return;
    // A rectangle with crossed edges is refused. Rect is announced all the same, although W has
    // kept its old value.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    // Here the location is the centre plus the pivot, so the rectangle is split into a move and a
    // resize. {10, 10, 30, 50} with pivot (5, 0) gives location (25, 30), and centreWorldRect
    // takes the pivot off again to centre W on (20, 30). There is no recursion, because moveBy
    // does not call setRect while the flag is set.
    if (hasComponentFlag(ComponentFlag::ActorLocationIsCenter)) {
        setLocation({(rect.left + rect.right) * 0.5f + m_pivot.x, (rect.top + rect.bottom) * 0.5f + m_pivot.y}, force);
        setDims(rect.width(), rect.height(), force);
        return;
    }
    if (m_lockPosition == (kLockX | kLockY))
        return;
    m_worldRect = rect;
    finalizeRect();
    // Runs for a pure move as well as for a resize, so overrides must not take the call as proof
    // of a new size. The joint's location is not changed on this path.
    onSizeChanged(m_finalRect.width(), m_finalRect.height());
    propertyChanged(PropId::Rect);
    propertyChanged(PropId::Dims);
}

void UIScreenComponent::setLockPosition(std::int32_t mode)
{
    if (mode == m_lockPosition)
        return;
    m_lockPosition = mode;
    propertyChanged(PropId::LockPosition);
}

void UIScreenComponent::setLockDimensions(std::int32_t mode)
{
    if (mode == m_lockDimensions)
        return;
    m_lockDimensions = mode;
    propertyChanged(PropId::LockDimensions);
}

// Not forced, so a position set through the joint interface obeys the position locks.
void UIScreenComponent::setPosition(float x, float y)
{
    moveTo(x, y, false);
}

// The location stays and the rectangle moves against the pivot: at position x 100, a pivot x of 10
// puts the centre of W at 90.
void UIScreenComponent::setPivot(float x, float y)
{
    if (x == m_pivot.x && y == m_pivot.y)
        return;
    MJoint::setPivot(x, y);
    centreWorldRect();
    finalizeRect();
    invalidateLayout();
    propertyChanged(PropId::PivotPt);
}

// Neither rectangle changes with the angle or the scale; only the layout is invalidated.
void UIScreenComponent::setAngle(float degrees)
{
    if (degrees == m_angle)
        return;
    MJoint::setAngle(degrees);
    invalidateLayout();
    propertyChanged(PropId::Angle);
}

void UIScreenComponent::setScale(float sx, float sy)
{
    if (sx == m_scale.x && sy == m_scale.y)
        return;
    MJoint::setScale(sx, sy);
    invalidateLayout();
    propertyChanged(PropId::Scale);
}

// Derives F from W, and has to run after each change of W. Flipping mirrors F about the location:
// with position x 50, edges 40 and 70 become 60 and 30, which normalized() puts back in order as
// 30 to 60. In Children mode F is simply W. An unchanged F is not announced, so extra calls cost
// little.
void UIScreenComponent::finalizeRect()
{
    FRect f = m_worldRect;
    if (m_sizeTo != ComponentSizeTo::Children) {
        if (m_flippingFlags & 1) {
            f.left = 2.0f * m_position.x - f.left;
            f.right = 2.0f * m_position.x - f.right;
        }
        if (m_flippingFlags & 2) {
            f.top = 2.0f * m_position.y - f.top;
            f.bottom = 2.0f * m_position.y - f.bottom;
        }
        f = f.normalized();
    }
    if (f == m_finalRect)
        return;
    m_finalRect = f;
    propertyChanged(PropId::FinalizedWorldRect);
}

void UIScreenComponent::setFlippingFlags(std::int32_t flags)
{
    // The sign comes from the flag and the size from fabs, so repeating a call does not toggle
    // anything: a scale of -2 with bit 1 set stays -2. This runs before the comparison below, so
    // equal flags still restore the signs.
    setScale((flags & 1) ? -std::fabs(m_scale.x) : std::fabs(m_scale.x),
             (flags & 2) ? -std::fabs(m_scale.y) : std::fabs(m_scale.y));
    if (flags == m_flippingFlags)
        return;
    m_flippingFlags = flags;
    propertyChanged(PropId::FlippingFlags);
}

void UIScreenComponent::setActorLocationIsCenter(bool on)
{
    if (hasComponentFlag(ComponentFlag::ActorLocationIsCenter) == on)
        return;
    m_pivotPointAnchored = on ? 1 : 0;
    // The flag must be set before setLocation, so that moveBy takes its recentring branch. An F of
    // {0, 0, 100, 100} without a pivot then moves the location to (50, 50). The move is not
    // forced, so position locks hold.
    setBaseflag(ComponentFlag::ActorLocationIsCenter, on);
    if (on && m_sizeTo != ComponentSizeTo::Children)
        setLocation({m_pivot.x + (m_finalRect.left + m_finalRect.right) * 0.5f,
                     m_pivot.y + (m_finalRect.top + m_finalRect.bottom) * 0.5f},
                    false);
    propertyChanged(PropId::ActorLocationIsCenter);
}

// --- Size modes.

void UIScreenComponent::setSizeTo(std::int32_t mode)
{
    switch (mode) {
    case ComponentSizeTo::Children:
        setSizeToChildren(true);
        break;
    case ComponentSizeTo::Enclosing:
        setSizeToEnclosingActor(true, nullptr);
        break;
    case ComponentSizeTo::None:
        clearSizeMode();
        break;
    default:
        break;
    }
}

// The content decides the size in this mode, so both dimensions are locked against unforced
// setDims calls while the position is freed. Turning the mode off leads to None, not to the mode
// that was set before.
void UIScreenComponent::setSizeToChildren(bool on)
{
    if ((m_sizeTo == ComponentSizeTo::Children) == on)
        return;
    if (on) {
        m_sizeTo = ComponentSizeTo::Children;
        setLockPosition(0);
        setLockDimensions(3);
        invalidateLayout();
        propertyChanged(PropId::SizeTo);
    } else {
        clearSizeMode();
    }
    propertyChanged(PropId::SizeToChildren);
}

void UIScreenComponent::setSizeToEnclosingActor(bool on, const FRect* insets)
{
    if (on == isSizeToEnclosingActor())
        return;
    if (insets && !(*insets == m_insets))
        m_insets = *insets;
    if (on) {
        m_sizeTo = ComponentSizeTo::Enclosing;
        // W is left empty here. If the mode is dropped while it is still 0 by 0, clearSizeMode
        // gives the component a size again.
        m_worldRect = FRect();
        finalizeRect();
        setPivot(0.0f, 0.0f);
        setLockPosition(3);
        invalidateLayout();
        propertyChanged(PropId::SizeTo);
    } else {
        clearSizeMode();
    }
    propertyChanged(PropId::SizeToEnclosingActor);
}

void UIScreenComponent::clearSizeMode()
{
    // A component of no size gets 100 by 100, even when the mode is None already. The call is
    // forced because Children mode leaves both dimensions locked, which would keep the zeros.
    if (m_worldRect.width() == 0.0f && m_worldRect.height() == 0.0f)
        setDims(100.0f, 100.0f, true);
    if (m_sizeTo == ComponentSizeTo::None)
        return;
    invalidateLayout();
    m_sizeTo = ComponentSizeTo::None;
    // Both lock words are cleared whoever set them, so a caller that wants locks in mode None must
    // set them after this call.
    setLockPosition(0);
    setLockDimensions(0);
    propertyChanged(PropId::SizeTo);
}

void UIScreenComponent::onSizeChanged(float, float)
{
    invalidateLayout();
}

// The mode alone is not enough: without a parent component there is nothing to fit to.
// sizeToParent relies on this test when it passes the parent on unchecked.
bool UIScreenComponent::isSizedToParent() const
{
    return m_sizeTo == ComponentSizeTo::Enclosing && getParentScreenComponent(false) != nullptr;
}

void UIScreenComponent::sizeToParent()
{
    if (!isSizedToParent())
        return;
    fitToEnclosing(getParentScreenComponent(false));
    invalidateLayout();
}

void UIScreenComponent::fitToEnclosing(ISceneGNode* enclosing)
{
    MSizeMove* outer = querySizeMove(enclosing);
    if (!outer)
        return;
    const FRect r = shrinkByInsets(outer->getBounds(), m_insets);
    // From this component's parent space into the enclosing one's.
    AffineTransform2D toEnclosing;
    AffineTransform2D enclosingWorld;
    FRect q;
    // Despite its name, enclosingWorld holds the inverse of the enclosing node's world transform
    // from here on.
    if (enclosingWorld.setToInverse(enclosing->worldTransform())) {
        toEnclosing = enclosingWorld * worldTransform();
        AffineTransform2D inverse;
        if (inverse.setToInverse(toEnclosing)) {
            FloatPoint centre{(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f};
            inverse.transformInPlace(centre);
            const float w = r.width();
            const float h = r.height();
            // Maps a box of the wanted size, laid around the origin, to see how large it would
            // come out in the enclosing space. Only its width and height are used.
            const FRect extent = toEnclosing.mapRectBounds(FRect{-w * 0.5f, -h * 0.5f, w * 0.5f, h * 0.5f});
            if (extent.width() > 0.0f && extent.height() > 0.0f) {
                // One factor for both axes keeps the proportions and makes the mapped box fit. For
                // 200 by 100 under a quarter turn the extent is 100 by 200, so k = min(2, 0.5) =
                // 0.5 and q is 100 by 50. If an inverse is missing or the extent is empty, q stays
                // a default FRect.
                const float k = std::min(w / extent.width(), h / extent.height());
                q = {centre.x - k * w * 0.5f, centre.y - k * h * 0.5f, centre.x + k * w * 0.5f,
                     centre.y + k * h * 0.5f};
            }
        }
    }
    setRect(q, true);
}

// --- Bounds pass.

bool UIScreenComponent::shownContentStale() const
{
    // A tree shown through a view proxy is not below this component, so its
    // changes do not reach the layout flags of the components that show it.
    for (ISceneGNode* child : m_children) {
        if (auto* proxy = dynamic_cast<IViewProxyTarget*>(child)) {
            if (ISceneGNode* part = proxy->target())
                if (MGroup* group = part->asGroup(); group && group->boundsStale())
                    return true;
        } else if (auto* component = dynamic_cast<const UIScreenComponent*>(child)) {
            // Hidden children are skipped, since updateBounds gives them empty bounds whatever
            // they show.
            if (component->isShownOrBounded() && component->shownContentStale())
                return true;
        }
    }
    return false;
}

bool UIScreenComponent::updateBounds(UpdateFrame& frame)
{
    // A hidden component adds nothing to its parent's bounds and does not stay stale.
    if (!isShownOrBounded()) {
        m_bounds = FRect();
        m_boundsStale = false;
        return false;
    }
    // The walk through the children comes last in the test, so it is made only when the two cheap
    // checks have found nothing. The kept bounds must still be added, because the parent gathers
    // its own anew.
    if (!m_boundsStale && frame.transform == m_cachedTransform && !shownContentStale()) {
        addToParentBounds(frame);
        return false;
    }
    // The size depends on the enclosing component, so the work is put off until a frame with force
    // set. The stale flag stays set and nothing is added to the parent's bounds yet.
    if (m_sizeTo == ComponentSizeTo::Enclosing && !frame.force && getParentScreenComponent(false))
        return true;
    const AffineTransform2D& t = frame.transform;
    m_cachedTransform = t;
    // Cleared before the children are measured, so a mark set during the pass is not wiped out by
    // it.
    m_boundsStale = false;

    UpdateFrame inner = frame;
    inner.transform = t * GetLocalTransform();
    inner.bounds = FRect();
    FRect children;
    const bool childrenChanged = GetChildrenBounds(inner, children);
    // The children in the parent's space less the translation, as the group keeps its bounds.
    const FRect localChildren = children.isEmpty() ? FRect() : children.moved(-t.tx, -t.ty);

    FRect world;
    FRect local;
    switch (m_sizeTo) {
    case ComponentSizeTo::Enclosing:
        getTransformedBounds(world, m_finalRect, t);
        local = world.moved(-t.tx, -t.ty);
        break;
    case ComponentSizeTo::Children: {
        local = localChildren;
        world = children;
        FRect w = localChildren;
        // With a pure translation, W is the children's bounds less that translation. Otherwise
        // each edge is taken back through the inverse and corrected by the growth of a round trip
        // (a, then q). For a scale of 2 without translation, children of {20, 20, 60, 40} give p =
        // {10, 10, 30, 20}, q equal to the children, and so W = {10, 10, 30, 20}. Without an
        // inverse the uncorrected bounds are used.
        if (t.scalesOrRotates() && !children.isEmpty()) {
            AffineTransform2D inverse;
            if (inverse.setToInverse(t)) {
                const FRect a = t.mapRectBounds(children);
                const FRect p = inverse.mapRectBounds(children);
                const FRect q = inverse.mapRectBounds(a);
                w = FRect{p.left - q.left + localChildren.left, p.top - q.top + localChildren.top,
                          p.right - q.right + localChildren.right, p.bottom - q.bottom + localChildren.bottom}
                        .normalized();
            }
        }
        // W is written directly: setRect would end in onSizeChanged and invalidate the layout in
        // the middle of the pass.
        if (!(w == m_worldRect)) {
            m_worldRect = w;
            propertyChanged(PropId::Location);
            propertyChanged(PropId::Rect);
            propertyChanged(PropId::Dims);
            finalizeRect();
        }
        break;
    }
    default:
        getTransformedBounds(world, m_finalRect, t);
        local = world.moved(-t.tx, -t.ty);
        // Children that reach beyond the component widen its bounds only while they are not
        // clipped. world is left alone, so the screen rectangle stays the component's own.
        if (!hasComponentFlag(ComponentFlag::ClipChildren))
            local = local.united(localChildren);
        break;
    }
    const bool boundsChanged = !(local == m_bounds);
    m_bounds = local;
    addToParentBounds(frame);
    m_screenRect = IRect::roundedOut(world);
    // Built from local, so in mode None without ClipChildren it also covers the overhanging
    // children, which m_screenRect leaves out.
    m_clipRect = IRect::roundedOut(local.moved(t.tx, t.ty));
    return childrenChanged || boundsChanged;
}

} // namespace TW
