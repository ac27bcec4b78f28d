#include "scenegraph/RenderServices.h"

#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cmath>

namespace TW {

FRect FRect::normalized() const
{
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

FRect FRect::united(const FRect& other) const
{
    if (other.isEmpty())
        return *this;
    if (isEmpty())
        return other;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

IRect IRect::intersected(const IRect& o) const
{
    IRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    return r.isEmpty() ? IRect() : r;
}

IRect IRect::roundedOut(const FRect& r)
{
    if (r.isEmpty())
        return IRect();
    const auto l = static_cast<std::int32_t>(std::floor(r.left));
    const auto t = static_cast<std::int32_t>(std::floor(r.top));
    const auto w = static_cast<std::int32_t>(std::ceil(r.right - r.left));
    const auto h = static_cast<std::int32_t>(std::ceil(r.bottom - r.top));
    return {l, t, l + w, t + h};
}

AffineTransform2D::AffineTransform2D(float m11, float m12, float m21, float m22, float dx, float dy)
    : m_m11(m11), m_m12(m12), m_m21(m21), m_m22(m22), m_dx(dx), m_dy(dy)
{
    classify();
}

void AffineTransform2D::classify()
{
    if (m_m11 == 1.0f && m_m12 == 0.0f && m_m21 == 0.0f && m_m22 == 1.0f)
        m_kind = (m_dx == 0.0f && m_dy == 0.0f) ? Identity : Translation;
    else
        m_kind = General;
}

AffineTransform2D AffineTransform2D::operator*(const AffineTransform2D& b) const
{
    AffineTransform2D r(m_m11 * b.m_m11 + m_m21 * b.m_m12, m_m12 * b.m_m11 + m_m22 * b.m_m12,
                        m_m11 * b.m_m21 + m_m21 * b.m_m22, m_m12 * b.m_m21 + m_m22 * b.m_m22,
                        m_m11 * b.m_dx + m_m21 * b.m_dy + m_dx, m_m12 * b.m_dx + m_m22 * b.m_dy + m_dy);
    r.m_flag = m_flag;
    return r;
}

void AffineTransform2D::apply(float& x, float& y) const
{
    const float nx = m_m11 * x + m_m21 * y + m_dx;
    const float ny = m_m12 * x + m_m22 * y + m_dy;
    x = nx;
    y = ny;
}

bool AffineTransform2D::isInvertible() const
{
    const float det = m_m11 * m_m22 - m_m12 * m_m21;
    return det != 0.0f && std::isfinite(det);
}

bool AffineTransform2D::invert(AffineTransform2D& out) const
{
    if (!isInvertible())
        return false;
    const float det = m_m11 * m_m22 - m_m12 * m_m21;
    const float i11 = m_m22 / det;
    const float i12 = -m_m12 / det;
    const float i21 = -m_m21 / det;
    const float i22 = m_m11 / det;
    out = AffineTransform2D(i11, i12, i21, i22, -(i11 * m_dx + i21 * m_dy), -(i12 * m_dx + i22 * m_dy));
    return true;
}

FRect AffineTransform2D::mapRect(const FRect& r) const
{
    if (m_kind != General)
        return r.moved(m_dx, m_dy);
    float xs[4] = {r.left, r.right, r.left, r.right};
    float ys[4] = {r.top, r.top, r.bottom, r.bottom};
    for (int i = 0; i < 4; ++i)
        apply(xs[i], ys[i]);
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
}

UpdateFrame UpdateFrame::forSceneGraph(ISceneFile* graph)
{
    UpdateFrame frame;
    frame.graph = graph;
    if (graph) {
        frame.sceneTime = graph->sceneTime();
        frame.simulationStep = graph->simulationStep();
        frame.sizeToParentQueue = graph->sizedToParentList();
    }
    return frame;
}

DrawContext::DrawContext(const DrawContext& other)
    : m_artist(other.m_artist), m_x(other.m_x), m_y(other.m_y)
{
    if (m_artist)
        m_saved = m_artist->imageState();
}

DrawContext::~DrawContext()
{
    if (m_artist && m_saved)
        m_artist->setImageState(m_saved);
    m_saved.reset();
    m_current.reset();
}

void DrawContext::setClipRect(const IRect& r)
{
    if (m_artist)
        m_artist->setClipRect(r);
}

void DrawContext::setImageState(const CountedPointer<ICanvasImageState>& state)
{
    if (!m_artist)
        return;
    if (!m_saved)
        m_saved = m_artist->imageState();
    m_current = state;
    m_artist->setImageState(state);
}

} // namespace TW
