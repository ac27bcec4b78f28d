/*
 * Keeps a drawable's rectangle in its own coordinates and turns it into the rectangles that the
 * rest of the scene works with. Moves, resizes and fits end in setRect, which applies the locks,
 * stores the local and the flipped rectangle and announces what changed. The next bounds pass
 * flips the local rectangle again, maps it through the frame's transform and adds the result to
 * the parent's bounds. Hit tests and dirty areas read the screen rectangle of that pass, so after
 * a change they go on with the old area until updateBounds has run.
 */
#include "visuals/AVisual.h"

#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <strings.h>

namespace TW {

// --- AVisual.

AVisual::AVisual(const char* name) : ISceneGNode(name)
{
    m_baseflags |= VisualFlag::BoxPick;
}

const ISceneGNodeClassDescription* AVisual::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::AVisual);
}

void AVisual::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    // Y takes the low three bits and X the bits above them, so X = 2 and Y = 3 are stored as 19.
    // The byte holds Y from 0 to 7 and X from 0 to 31.
    storage.writeByte(static_cast<char>((m_sizeOpsX << 3) | m_sizeOpsY));
}

void AVisual::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    // Read as unsigned, so that the shift for X brings in no sign bits when X is 16 or more.
    const auto ops = static_cast<std::uint8_t>(storage.readByte());
    m_sizeOpsY = ops & 7;
    m_sizeOpsX = ops >> 3;
}

// The old state is compared before the base call replaces it. setNeedsRedraw is called directly
// because markForRedraw does nothing while the node is still hidden, which is the case when it is
// about to appear.
void AVisual::SetVisible(bool visible)
{
    if (isVisible() != visible) {
        setNeedsRedraw();
        if (visible)
            clearDrawnRect();
    }
    ISceneGNode::SetVisible(visible);
}

bool AVisual::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    // Marked after the base has handled the change; a hidden node is left unmarked.
    markForRedraw();
    return result;
}

// The address is stored as an IPositioned pointer, so a caller must read it back as that type. A
// null out is allowed and just asks whether the interface is there; 0 is the answer for success.
int AVisual::QueryInterface(std::int32_t kind, void** out)
{
    if (kind == QueryKind::SizeMove) {
        if (out)
            *out = static_cast<IPositioned*>(static_cast<MSizeMove*>(this));
        return 0;
    }
    return ISceneGNode::QueryInterface(kind, out);
}

void AVisual::relayoutParent()
{
    if (isShownOrBounded() && m_parent)
        m_parent->invalidateLayout();
}

void AVisual::setSizeOps(std::int32_t x, std::int32_t y)
{
    if (x == m_sizeOpsX && y == m_sizeOpsY)
        return;
    m_sizeOpsX = x;
    m_sizeOpsY = y;
    markForRedraw();
    propertyChanged(PropId::SizeOps);
}

// Works through the virtual setSizeToEnclosingActor, so the flag, the parent's layout and the
// announcement are handled there. The early return compares with getSizeTo, which answers 0 while
// sizing is suppressed.
void AVisual::setSizeTo(std::int32_t mode)
{
    if (mode == getSizeTo())
        return;
    if (mode == SizeToMode::Actor)
        setSizeToEnclosingActor(true, nullptr);
    else if (mode == SizeToMode::None)
        setSizeToEnclosingActor(false, nullptr);
}

std::int32_t AVisual::getSizeTo() const
{
    return isSizeToEnclosingActor() ? SizeToMode::Actor : SizeToMode::None;
}

namespace {

// "Actor" gives 2; "Rect", "Content" and any other text 0; numbers as they are.
std::int32_t sizeToValue(const IVariant& value)
{
    if (value.type() == IVariant::TString || value.type() == IVariant::TAtom) {
        const TWString text = value.toString();
        return strcasecmp(text.c_str(), "Actor") == 0 ? SizeToMode::Actor : SizeToMode::None;
    }
    return value.toInt();
}

} // namespace

// The size-and-move properties get the first try, and a count other than 0 ends the search. A null
// descriptor is looked up as id 0 and goes on to the node's own properties.
int AVisual::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = getSizeMoveProperty(d, values))
        return n;
    switch (d ? d->id() : 0) {
    case PropId::BoxPick:
        return values.addOne(d, IVariant(hasVisualFlag(VisualFlag::BoxPick)));
    case PropId::SizeOps:
        values.add(d, IVariant(m_sizeOpsX));
        // The pair is two entries: X under the asked descriptor, Y under the continuation
        // descriptor. SetProperty expects the same layout.
        values.add(continuationDescriptor(), IVariant(m_sizeOpsY));
        return 2;
    case PropId::SizeOpsX:
        return values.addOne(d, IVariant(m_sizeOpsX));
    case PropId::SizeOpsY:
        return values.addOne(d, IVariant(m_sizeOpsY));
    case PropId::SizeTo:
        return values.addOne(d, IVariant(getSizeTo()));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

// Answers how many entries were used and moves the cursor past them; 0 means that the property was
// not taken and the cursor has not been moved here.
int AVisual::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = setSizeMoveProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    // Bound before the switch because the cases step the cursor first and use the value
    // afterwards.
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::BoxPick:
        ++cursor;
        if (value.toBool() != hasVisualFlag(VisualFlag::BoxPick)) {
            m_baseflags ^= VisualFlag::BoxPick;
            propertyChanged(PropId::BoxPick);
        }
        return 1;
    case PropId::SizeOps: {
        // Both halves must be present before anything is read; with a lone X the cursor stays
        // where it is.
        if (std::distance(cursor, end) < 2)
            return 0;
        const std::int32_t x = value.toInt();
        const std::int32_t y = (cursor + 1)->value.toInt();
        cursor += 2;
        setSizeOps(x, y);
        return 2;
    }
    case PropId::SizeOpsX:
        ++cursor;
        setSizeOps(value.toInt(), m_sizeOpsY);
        return 1;
    case PropId::SizeOpsY:
        ++cursor;
        setSizeOps(m_sizeOpsX, value.toInt());
        return 1;
    case PropId::SizeTo:
        ++cursor;
        setSizeTo(sizeToValue(value));
        return 1;
    default:
        return ISceneGNode::SetProperty(cursor, end);
    }
}

bool AVisual::GetPropertiesByName(VDictionary& values, bool all)
{
    // GetClassDescription is virtual, so the list is that of the object's real class, and a
    // derived visual's properties are collected here as well.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool AVisual::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// --- AVisualRect.

AVisualRect::AVisualRect(const char* name) : AVisual(name) { }

ISceneGNode* makeVisualRect()
{
    return new AVisualRect();
}

const ISceneGNodeClassDescription* AVisualRect::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::AVisualRect);
}

ISceneGNode* AVisualRect::Clone() const
{
    return new AVisualRect(*this);
}

void AVisualRect::Write(INodeRecordFile& file, Storage& storage)
{
    AVisual::Write(file, storage);
    storage << m_rect.left << m_rect.top << m_rect.right << m_rect.bottom;
}

void AVisualRect::Read(INodeRecordFile& file, Storage& storage)
{
    AVisual::Read(file, storage);
    storage >> m_rect.left >> m_rect.top >> m_rect.right >> m_rect.bottom;
    // No flip is applied yet. The world and screen rectangles still hold their earlier values
    // until the next bounds pass.
    m_finalRect = m_rect;
}

// The mirror axis is the origin of the local coordinates, not the rectangle's centre: left 10 and
// right 30 with bit 0 become -10 and -30, put in order as -30 to -10. A rectangle centred on the
// origin comes out unchanged.
FRect flipRect(const FRect& rect, std::uint32_t flags)
{
    FRect r = rect;
    if (flags & 1) {
        r.left = -r.left;
        r.right = -r.right;
    }
    if (flags & 2) {
        r.top = -r.top;
        r.bottom = -r.bottom;
    }
    return r.normalized();
}

FloatPoint AVisualRect::getLocation() const
{
    return {(m_rect.left + m_rect.right) * 0.5f, (m_rect.top + m_rect.bottom) * 0.5f};
}

void AVisualRect::setLocation(const FloatPoint& point, bool force)
{
    const FloatPoint centre = getLocation();
    if (point == centre)
        return;
    // Moving keeps the size; locks and announcements are left to setRect, so a locked axis holds
    // its place unless the move is forced.
    setRect(m_rect.moved(point.x - centre.x, point.y - centre.y), force);
}

void AVisualRect::moveBy(float dx, float dy, bool force)
{
    const FloatPoint centre = getLocation();
    setLocation({centre.x + dx, centre.y + dy}, force);
}

// Resizes about the centre. From 0,0,10,10 a size of 20 by 10 first gives 0,0,20,10, which is then
// moved 5 to the left to -5,0,15,10. A negative size leaves the rectangle alone but still
// announces "Dims".
void AVisualRect::setDims(float width, float height, bool force)
{
    if (width < 0.0f || height < 0.0f) {
        propertyChanged(PropId::Dims);
        return;
    }
    const FloatPoint centre = getLocation();
    const FRect sized{m_rect.left, m_rect.top, m_rect.left + width, m_rect.top + height};
    setRect(sized.moved(centre.x - (sized.left + sized.right) * 0.5f, centre.y - (sized.top + sized.bottom) * 0.5f),
            force);
}

void AVisualRect::setRect(const FRect& rect, bool force)
{
    if (rect == m_rect)
        return;
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    // Taken before m_rect is replaced, both for the position locks and for the test at the end
    // that decides on "Location".
    const FloatPoint before = getLocation();
    FRect r = rect;
    // Locks work on centre and size, not on edges. With the width locked at 10, asking for 0 to 30
    // gives the centre 15 and so 10 to 20: the size holds while the centre still moves.
    if (!force &&
        (m_baseflags & (VisualFlag::LockWidth | VisualFlag::LockHeight | VisualFlag::LockX | VisualFlag::LockY))) {
        FloatPoint centre{(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f};
        float width = r.right - r.left;
        float height = r.bottom - r.top;
        if (hasVisualFlag(VisualFlag::LockX))
            centre.x = before.x;
        if (hasVisualFlag(VisualFlag::LockY))
            centre.y = before.y;
        if (hasVisualFlag(VisualFlag::LockWidth))
            width = getWidth();
        if (hasVisualFlag(VisualFlag::LockHeight))
            height = getHeight();
        r = {centre.x - width * 0.5f, centre.y - height * 0.5f, centre.x + width * 0.5f, centre.y + height * 0.5f};
    }
    // The locks may have turned the request back into the present rectangle; then there is no
    // redraw, layout or announcement.
    if (!(r == m_rect)) {
        m_rect = r;
        // Uses the flip of the last bounds pass, so that getFinalRect is usable before the next
        // one.
        m_finalRect = flipRect(r, m_flipFlags);
        markForRedraw();
        relayoutParent();
        propertyChanged(PropId::Rect);
        propertyChanged(PropId::Dims);
        propertyChanged(PropId::FinalizedWorldRect);
    }
    if (!(getLocation() == before))
        propertyChanged(PropId::Location);
}

std::int32_t AVisualRect::getLockPosition() const
{
    return (hasVisualFlag(VisualFlag::LockX) ? 1 : 0) | (hasVisualFlag(VisualFlag::LockY) ? 2 : 0);
}

// Bit 0 locks X and bit 1 locks Y, so 3 locks both. A mode outside 1 to 3 removes both locks.
void AVisualRect::setLockPosition(std::int32_t mode)
{
    const std::int32_t bits = (mode >= 1 && mode <= 3) ? mode : 0;
    if (bits == getLockPosition())
        return;
    m_baseflags =
        static_cast<std::uint16_t>((m_baseflags & ~(VisualFlag::LockX | VisualFlag::LockY)) |
                                   ((bits & 1) ? VisualFlag::LockX : 0) | ((bits & 2) ? VisualFlag::LockY : 0));
    propertyChanged(PropId::LockPosition);
}

std::int32_t AVisualRect::getLockDimensions() const
{
    return (hasVisualFlag(VisualFlag::LockWidth) ? 1 : 0) | (hasVisualFlag(VisualFlag::LockHeight) ? 2 : 0);
}

// Coded like the position locks, with bit 0 for the width and bit 1 for the height; a mode outside
// 1 to 3 unlocks both.
void AVisualRect::setLockDimensions(std::int32_t mode)
{
    const std::int32_t bits = (mode >= 1 && mode <= 3) ? mode : 0;
    if (bits == getLockDimensions())
        return;
    m_baseflags = static_cast<std::uint16_t>((m_baseflags & ~(VisualFlag::LockWidth | VisualFlag::LockHeight)) |
                                             ((bits & 1) ? VisualFlag::LockWidth : 0) |
                                             ((bits & 2) ? VisualFlag::LockHeight : 0));
    propertyChanged(PropId::LockDimensions);
}

bool AVisualRect::isSizeToEnclosingActor() const
{
    return !hasVisualFlag(VisualFlag::SizeToActorSuppressed) && hasVisualFlag(VisualFlag::SizeToActor);
}

void AVisualRect::setSizeToEnclosingActor(bool on, const FRect*)
{
    // Must come first: with the suppression gone, isSizeToEnclosingActor answers the bare
    // SizeToActor flag, and the toggle below then sets it to the wanted state.
    m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::SizeToActorSuppressed);
    if (isSizeToEnclosingActor() == on)
        return;
    m_baseflags ^= VisualFlag::SizeToActor;
    relayoutParent();
    propertyChanged(PropId::SizeToEnclosingActor);
}

const FRect& AVisualRect::getInsets() const
{
    // Static because a reference is returned and must stay valid after the call.
    static const FRect none;
    return none;
}

// --- Bounds, hits and dirty areas.

void AVisualRect::finalizeLocalRect(const UpdateFrame& frame)
{
    const FRect before = m_finalRect;
    // A node sized to the actor is not mirrored, and its stored flip is cleared so that setRect
    // does not mirror it either.
    if (getSizeTo() == SizeToMode::Actor) {
        m_finalRect = m_rect;
        m_flipFlags = 0;
    } else {
        m_flipFlags = frame.flipFlags;
        m_finalRect = flipRect(m_rect, m_flipFlags);
    }
    if (!(m_finalRect == before))
        propertyChanged(PropId::FinalizedWorldRect);
}

void AVisualRect::computeWorldRect(const AffineTransform2D& transform)
{
    // Empty in both directions covers no pixels. A rectangle with just one empty side, such as a
    // level line, is still mapped.
    if (m_finalRect.left == m_finalRect.right && m_finalRect.top == m_finalRect.bottom) {
        m_worldRect = FRect();
        m_screenRect = IRect();
        return;
    }
    FRect bounds;
    transformRectBounds(bounds, m_finalRect, transform);
    m_screenRect = {pixelOf(std::floor(double(bounds.left))), pixelOf(std::floor(double(bounds.top))),
                    pixelOf(std::floor(double(bounds.right))), pixelOf(std::floor(double(bounds.bottom)))};
    // The screen rectangle keeps the translation and the world rectangle drops it. With a plain
    // shift of 100, -10 to 10 covers 90 to 110 on the screen while the world rectangle stays -10
    // to 10.
    m_worldRect = bounds.moved(-transform.tx, -transform.ty);
}

bool AVisualRect::updateBounds(UpdateFrame& frame)
{
    // The size of such a node comes from its component through sizeToParent, so an ordinary pass
    // leaves its rectangles alone and adds nothing to the parent's bounds. A forced pass goes on.
    if (getSizeTo() == SizeToMode::Actor && getParentScreenComponent(false) && !frame.force)
        return true;
    if (frame.transform.scalesOrRotates())
        m_baseflags |= VisualFlag::Transformed;
    else
        m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::Transformed);
    finalizeLocalRect(frame);
    const FRect before = m_worldRect;
    computeWorldRect(frame.transform);
    addToParentBounds(frame);
    // A pure translation does not count as a change, since the world rectangle leaves it out.
    return !(m_worldRect == before);
}

void AVisualRect::addToParentBounds(UpdateFrame& frame)
{
    if (hasFlag(NodeFlag::NotBoundsContributor) || !(isVisible() || isInputEnabled()))
        return;
    // Puts back the translation that computeWorldRect took out, because the frame gathers bounds
    // with it included.
    frame.addBounds(m_worldRect.moved(frame.transform.tx, frame.transform.ty));
}

// Uses the screen rectangle of the last bounds pass; result is written on a hit and left untouched
// otherwise.
bool AVisualRect::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled() || !m_screenRect.contains(point.x, point.y))
        return false;
    result.hit = this;
    return true;
}

void AVisualRect::invalidate(DirtyList& dirty)
{
    invalidateBounds(m_screenRect, dirty);
}

// The transform from the node's space up to an ancestor's.
static AffineTransform2D transformUpTo(const ISceneGNode* node, const ISceneGNode* ancestor)
{
    AffineTransform2D t;
    // Starts at the parent and stops before the ancestor, so neither the node's own transform nor
    // the ancestor's is included. Farther groups are multiplied on the left.
    for (const MGroup* a = node->parent(); a && a != ancestor; a = a->parent())
        t = a->GetLocalTransform() * t;
    return t;
}

bool AVisualRect::isSizedToParent() const
{
    return getSizeTo() == SizeToMode::Actor && getParentScreenComponent(false);
}

void AVisualRect::sizeToParent()
{
    if (getSizeTo() != SizeToMode::Actor)
        return;
    ISceneGNode* component = getParentScreenComponent(false);
    MSizeMove* enclosing = querySizeMove(component);
    if (!enclosing)
        return;
    fitToActorRect(enclosing->getBounds(), transformUpTo(this, component));
    // Asked for even when the fit left the rectangle as it was and setRect therefore returned
    // early.
    relayoutParent();
}

// Works out how large the actor's rectangle looks through the transform and shrinks or grows it to
// fit. For an actor of 100 by 50 and a scale of 2, the mapped size is 200 by 100, the factor 0.5,
// and the local rectangle 50 by 25, which the transform brings back to 100 by 50.
void AVisualRect::fitToActorRect(const FRect& actorRect, const AffineTransform2D& transform)
{
    FRect result;
    AffineTransform2D inverse;
    // Without an inverse, or with an empty mapped size, the default rectangle goes to setRect.
    if (inverse.setToInverse(transform)) {
        FloatPoint centre{(actorRect.left + actorRect.right) * 0.5f, (actorRect.top + actorRect.bottom) * 0.5f};
        inverse.transformInPlace(centre);
        const float w = actorRect.right - actorRect.left;
        const float h = actorRect.bottom - actorRect.top;
        const FRect atOrigin{-w * 0.5f, -h * 0.5f, w * 0.5f, h * 0.5f};
        FRect mapped;
        transformRectBounds(mapped, atOrigin, transform);
        const float bw = mapped.right - mapped.left;
        const float bh = mapped.bottom - mapped.top;
        if (bw > 0.0f && bh > 0.0f) {
            // The smaller ratio keeps both sides inside. Turned by 90 degrees, 100 by 50 maps to
            // 50 by 100; the ratios are 2 and 0.5, so 0.5 is used.
            const float s = std::min(w / bw, h / bh);
            const float sw = w * s * 0.5f;
            const float sh = h * s * 0.5f;
            result = {centre.x - sw, centre.y - sh, centre.x + sw, centre.y + sh};
        }
    }
    setRect(result, false);
}

// --- Drawing without content.

void drawMissingImagePlaceholder(DrawContext& context, const IRect& rect)
{
    APrimitiveRenderer2d* r2d = artistOf(context) ? artistOf(context)->get2dRenderer() : nullptr;
    if (!r2d)
        return;
    // Widened on a copy, so the caller's rectangle stays as it is; the left and top edges hold and
    // the far edges move.
    IRect r = rect;
    if (r.top == r.bottom)
        r.bottom = r.top + 50;
    if (r.left == r.right)
        r.right = r.left + 50;
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    r2d->beginDraw();
    // The picture's colours carry no alpha byte: it is drawn opaque.
    r2d->setBrush(IBrushAttributes(0xFFFFFFFFu));
    r2d->fillRect(f(r.left), f(r.top), f(r.right), f(r.bottom), nullptr);
    r2d->setPen(IPenAttributes(0xFFFF0000u, 1, PenStyle::Solid));
    r2d->drawLine(f(r.left), f(r.top), f(r.right), f(r.bottom), nullptr);
    r2d->drawLine(f(r.left), f(r.bottom), f(r.right), f(r.top), nullptr);
    r2d->endDraw();
}

} // namespace TW
