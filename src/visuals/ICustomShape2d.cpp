/*
 * Keeps a path in coordinates relative to a location, beside a rectangle that has to agree with
 * both, and draws and picks that path. A new path sets the rectangle through updateFromPath, while
 * a new rectangle goes the other way and scales the path. Both directions write the rectangle
 * through AVisualRect::setRect, because this class's own setRect would scale the path again. The
 * bounds pass leaves m_drawTransform and the widened m_screenRect behind for HitTest and Draw, so
 * it has to run after a move before those two match the new place.
 */
#include "visuals/ICustomShape2d.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "visuals/ImageEnvelope.h"

#include <algorithm>

namespace TW {

ICustomShape2d::ICustomShape2d(const char* name) : AShapeNode(name)
{
    // With BoxPick off, HitTest goes on to test the path itself instead of accepting any point in
    // the screen rectangle.
    m_baseflags &= static_cast<std::uint16_t>(~VisualFlag::BoxPick);
    m_baseflags |= kShapeClosedFlag | 0x4000;
}

ISceneGNode* makeCustomShape2d()
{
    return new ICustomShape2d();
}

ISceneGNode* ICustomShape2d::Clone() const
{
    return new ICustomShape2d(*this);
}

const ISceneGNodeClassDescription* ICustomShape2d::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ICustomShape2d);
}

void ICustomShape2d::accept(IVisitor& visitor)
{
    visitor.visitCustomShape2d(this);
}

void ICustomShape2d::setShapeClosed(bool closed)
{
    setClosedFlag(closed);
}

void ICustomShape2d::setPath(const GeoPath2d& path)
{
    m_path = path;
    updateFromPath();
}

void ICustomShape2d::updateFromPath()
{
    const FRect b = m_path.bounds();
    // The bounds are relative, so the location is added: bounds from 0 to 10 at location 30 give a
    // rectangle from 30 to 40.
    AVisualRect::setRect(b.moved(m_location.x, m_location.y), true);
    relayoutParent();
    propertyChanged(PropId::PathData);
    markForRedraw();
}

void ICustomShape2d::setLocation(const FloatPoint& point, bool)
{
    if (point == m_location)
        return;
    const float dx = point.x - m_location.x;
    const float dy = point.y - m_location.y;
    // The points are relative to the location, so the path stays as it is and only the rectangle
    // shifts by the same difference.
    const FRect moved = m_rect.moved(dx, dy);
    m_location = point;
    propertyChanged(PropId::Location);
    AVisualRect::setRect(moved, true);
}

void ICustomShape2d::setRect(const FRect& rect, bool force)
{
    if (rect == m_rect)
        return;
    // An inverted rectangle is refused, but Rect is still announced.
    if (rect.right < rect.left || rect.bottom < rect.top) {
        propertyChanged(PropId::Rect);
        return;
    }
    const FRect before = m_rect;
    AVisualRect::setRect(rect, force);
    // If the base kept the old rectangle, the path must keep its size too.
    if (m_rect == before || m_path.empty())
        return;
    const FRect target = penInsetRect(m_rect, m_pen).moved(-m_location.x, -m_location.y);
    const FRect& b = m_path.bounds();
    // Each axis scales on its own, and the shift maps the centre of the old bounds to the centre
    // of the target. Bounds from 0 to 10 and a target from 5 to 25 give scale 2 and shift 15 - 5 *
    // 2 = 5. An axis without extent keeps scale 1, which avoids a division by zero, and is only
    // centred.
    const float sx = b.width() > 0.0f ? target.width() / b.width() : 1.0f;
    const float sy = b.height() > 0.0f ? target.height() / b.height() : 1.0f;
    const float tx = (target.left + target.right) * 0.5f - (b.left + b.right) * 0.5f * sx;
    const float ty = (target.top + target.bottom) * 0.5f - (b.top + b.bottom) * 0.5f * sy;
    m_path.transform(AffineTransform2D(sx, 0.0f, tx, 0.0f, sy, ty));
    propertyChanged(PropId::PathData);
}

// --- Bounds, hits and drawing.

void ICustomShape2d::computeWorldRect(const AffineTransform2D& transform)
{
    if (m_path.empty()) {
        m_worldRect = FRect();
        m_screenRect = IRect();
        return;
    }
    FRect bounds;
    transformRectBounds(bounds, m_finalRect, transform);
    // The world rectangle leaves out the transform's translation; the screen rectangle keeps it.
    m_worldRect = bounds.moved(-transform.tx, -transform.ty);
    m_screenRect = IRect::roundedOut(bounds);
}

void ICustomShape2d::addToParentBounds(UpdateFrame& frame)
{
    AVisualRect::addToParentBounds(frame);
    if (!m_path.empty()) {
        // The stroke reaches past the path, and without this margin HitTest's first check would
        // turn away points on its outer edge.
        const std::int32_t m = penMargin(m_pen);
        m_screenRect = {m_screenRect.left - m, m_screenRect.top - m, m_screenRect.right + m, m_screenRect.bottom + m};
    }
    m_drawTransform = frame.transform * AffineTransform2D::translation(m_location.x, m_location.y);
}

bool ICustomShape2d::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!isInputEnabled() || !m_screenRect.contains(point.x, point.y))
        return false;
    bool hit = (point.flags & 1) != 0 || hasVisualFlag(VisualFlag::BoxPick);
    if (!hit) {
        AffineTransform2D inverse;
        if (!inverse.setToInverse(m_drawTransform))
            return false;
        FloatPoint local{point.x, point.y};
        inverse.transformInPlace(local);
        if (colourShows(m_paint.color) && getShapeClosed())
            hit = m_path.pointInPath(local, true, 4.0f);
        if (!hit && colourShows(m_pen.color)) {
            // Half the pen width counts, but at least 3: a width of 4 gives 3, a width of 10 gives
            // 5. The distance is in path coordinates, after the inverse transform.
            const float tolerance = std::max(static_cast<float>(m_pen.width16()) * 0.5f, 3.0f);
            hit = m_path.nearPath(local, getShapeClosed(), tolerance);
        }
    }
    if (hit)
        result.hit = this;
    return hit;
}

bool ICustomShape2d::Draw(DrawContext& context)
{
    if (m_path.empty())
        return true;
    const IPenAttributes* pen = colourShows(m_pen.color) ? &m_pen : nullptr;
    // An open path is never filled, and a null pen or paint tells drawPath to leave that part out.
    const IBrushAttributes* paint = colourShows(m_paint.color) && getShapeClosed() ? &m_paint : nullptr;
    if (!pen && !paint)
        return true;
    APrimitiveRenderer2d* r2d = artistOf(context) ? artistOf(context)->get2dRenderer() : nullptr;
    if (!r2d)
        return true;
    const AffineTransform2D transform =
        AffineTransform2D::translation(float(context.offsetX), float(context.offsetY)) * m_drawTransform;
    r2d->beginDraw();
    r2d->drawPath(m_path.view(), getShapeClosed(), &transform, pen, paint);
    r2d->endDraw();
    return true;
}

// --- Properties.

int ICustomShape2d::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::ShapeClosed:
        return values.addOne(d, IVariant(getShapeClosed()));
    case PropId::PathData: {
        MemStorage out;
        m_path.write(out);
        const std::string& bytes = out.buffer();
        return values.addOne(d, IVariant(Blob(bytes.begin(), bytes.end())));
    }
    default:
        return AShapeNode::GetProperty(d, values, flags);
    }
}

int ICustomShape2d::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::ShapeClosed:
        ++cursor;
        setShapeClosed(value.toBool());
        return 1;
    case PropId::PathData: {
        // The cursor moves on before the blob is read, so a damaged one still counts as consumed.
        // Reading into a local path keeps m_path whole until the read has succeeded.
        ++cursor;
        const Blob bytes = value.toBlob();
        MemStorage in(std::string(bytes.begin(), bytes.end()), false);
        GeoPath2d path;
        try {
            if (!path.read(in, kPathArraysVersion))
                return 1;
        } catch (const IException&) {
            // A damaged blob leaves the path as it was.
            return 1;
        }
        setPath(path);
        return 1;
    }
    default:
        return AShapeNode::SetProperty(cursor, end);
    }
}

// --- Stored form.

void ICustomShape2d::Write(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Write(file, storage);
    writePen(storage, &m_pen);
    writePaint(storage, &m_paint);
    m_path.write(storage);
    storage << m_location.x << m_location.y;
}

void ICustomShape2d::Read(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    readPen(storage, version, m_pen);
    readPaint(storage, version, m_paint);
    // The path follows the pen and paint in the record, so the order here must stay that of Write.
    if (!m_path.read(storage, version))
        throw IException(AssetError::CorruptFile, "custom shape: a damaged point list");
    storage >> m_location.x >> m_location.y;
}

} // namespace TW
