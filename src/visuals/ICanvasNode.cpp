/*
 * Renders a group's children into a private canvas and then puts that canvas on the outer target
 * as one picture. Size and format changes go through createArtist, which asks the graphics system
 * for an artist, and setCanvas, which takes over that artist's canvas and reports the new size
 * through sizeChanged. Activation makes the canvas if there is none yet. updateBounds has to run
 * before Draw, HitTest and invalidate, because it works out the scroll offset, screen rectangle
 * and envelope they use. Draw refreshes the canvas when m_contentsDrawn and m_needsUpdate call for
 * it, then copies, warps or pushes it as a mask. The property methods change state through the
 * setters, while Read fills the fields directly and leaves the canvas to the next activation.
 */
#include "visuals/ICanvasNode.h"

#include "foundation/Storage.h"
#include "graphics/IGraphicsSystem.h"
#include "runtime/GraphicsServices.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TW {

namespace {

// Half away from zero.
std::int32_t roundHalfAway(double v)
{
    // Negative values are mirrored before flooring, so 2.5 gives 3 and -2.5 gives -3; a plain
    // floor(v + 0.5) would turn -2.5 into -2.
    return pixelOf(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

} // namespace

ICanvasNode::ICanvasNode(const char* name) : MGroup(name) { }

// The drawn, update and warp states and the screen rectangle start from their defaults, so a copy
// counts as undrawn and needs its own canvas before it can show anything.
ICanvasNode::ICanvasNode(const ICanvasNode& other)
    : MGroup(other), m_width(other.m_width), m_height(other.m_height), m_eloc(other.m_eloc),
      m_pixelFormat(other.m_pixelFormat), m_esfc(other.m_esfc), m_renderers(other.m_renderers),
      m_fillColour(other.m_fillColour), m_maskFlag(other.m_maskFlag), m_location(other.m_location)
{
}

ICanvasNode::~ICanvasNode()
{
    // The canvas was obtained from the artist, so its reference is dropped first, in the same
    // order as in Read.
    m_canvas.reset();
    m_artist.reset();
}

ISceneGNode* makeCanvasNode()
{
    return new ICanvasNode();
}

void ICanvasNode::accept(IVisitor& visitor)
{
    visitor.visitCanvasNode(this);
}

ISceneGNode* ICanvasNode::Clone() const
{
    auto* copy = new ICanvasNode(*this);
    // The copy constructor leaves the children out, so they are cloned here in a separate step.
    cloneChildrenInto(copy);
    return copy;
}

const ISceneGNodeClassDescription* ICanvasNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::ICanvasNode);
}

// The result is in the node's own units, before the frame's transform. Odd sizes give half-pixel
// edges: width 101 centred on 50 runs from -0.5 to 100.5.
FRect ICanvasNode::canvasRect() const
{
    const float cx = m_location.x + m_locationX, cy = m_location.y + m_locationY;
    const float w = float(m_width), h = float(m_height);
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

// --- The canvas.

void ICanvasNode::createArtist(std::int32_t width, std::int32_t height, std::int32_t pixelFormat,
                               std::int32_t renderers, std::int32_t esfc, std::int32_t eloc)
{
    std::unique_ptr<IArtistCommune> artist;
    // The installed graphics system draws the scene; a process without one
    // (tests, tools) has the process-wide instance.
    auto* installed = dynamic_cast<IGraphicsSystem*>(graphicsSystem());
    // The cast gives null both when no system is installed and when the installed one is of
    // another type, and either way the shared instance is used.
    IGraphicsSystem& graphics = installed ? *installed : IGraphicsSystem::instance();
    // The product is taken in 64 bits because 70000 x 70000 would overflow 32. The limit is
    // inclusive: 8192 x 8192 is exactly 2^26 and passes. A refused size leaves the artist null, so
    // the node loses its old canvas as well.
    if (width > 0 && height > 0 && std::int64_t(width) * height <= kMaxPixels)
        artist = graphics.createArtist(width, height, pixelFormat ? pixelFormat : 17,
                                       renderers ? renderers : RendererKind::All, esfc, eloc);
    m_artist = std::move(artist);
    setCanvas(m_artist ? m_artist->getCanvas() : nullptr);
}

void ICanvasNode::setCanvas(ACanvas* canvas)
{
    // Nothing is reported when the canvas stays the same, which includes going from no canvas to
    // no canvas.
    if (canvas == m_canvas.get())
        return;
    m_canvas = CountedPointer<ACanvas>::share(canvas);
    if (m_canvas) {
        // Canvases of canvas nodes blit with their alpha.
        m_canvas->setHasAlpha(true);
        // The canvas that was really made decides the settings, not the request; a requested
        // format of 0, for example, is replaced by whatever the canvas reports. Without a canvas
        // the old settings stay.
        m_width = m_canvas->width();
        m_height = m_canvas->height();
        m_eloc = m_canvas->eloc();
        m_pixelFormat = m_canvas->pixelFormat();
        m_esfc = m_canvas->esfc();
    }
    sizeChanged();
}

// Common end of moves and resizes. A node that contributes to its parent's bounds also has its
// layout invalidated, and an active one has its children drawn again.
void ICanvasNode::sizeChanged()
{
    if (m_parent && !hasFlag(NodeFlag::NotBoundsContributor))
        invalidateLayout();
    if (isActive())
        update();
    propertyChanged(PropId::Rect);
    propertyChanged(PropId::FinalizedWorldRect);
}

void ICanvasNode::update()
{
    // The flag is kept even while the node is hidden, when markForRedraw does nothing, so the
    // change is not lost. Draw ignores it while ContentsStatic is set and the contents are drawn.
    m_needsUpdate = true;
    markForRedraw();
}

void ICanvasNode::invalidateLayout()
{
    update();
    MGroup::invalidateLayout();
}

void ICanvasNode::HandleChildMessage(NodeMessage& message)
{
    // Any message from a child counts as a change to the picture, whatever it says, so the canvas
    // is marked out of date before the group handles the message.
    update();
    MGroup::HandleChildMessage(message);
}

void ICanvasNode::resize(std::int32_t width, std::int32_t height)
{
    // A node without a canvas only notes the new size; the canvas is made from it on activation.
    if (m_canvas) {
        createArtist(width, height, m_pixelFormat, m_renderers, m_esfc, m_eloc);
        if (isActive())
            m_contentsDrawn = false;
        // Creation failed, so setCanvas copied no size. The requested one is kept, and a later
        // activation tries again with it.
        if (!m_canvas) {
            m_width = width;
            m_height = height;
        }
    } else {
        m_width = width;
        m_height = height;
    }
    sizeChanged();
}

void ICanvasNode::setDims(std::int32_t width, std::int32_t height)
{
    resize(width, height);
    propertyChanged(PropId::Rect);
    propertyChanged(PropId::Dims);
}

void ICanvasNode::setCanvasFormat(std::int32_t width, std::int32_t height, bool force, std::int32_t pixelFormat,
                                  std::int32_t esfc, std::int32_t eloc, std::int32_t renderers)
{
    // Done before the comparison below, so that 0 and All count as the same setting and do not
    // cause a rebuild.
    if (renderers == 0)
        renderers = RendererKind::All;
    if (!force && width == m_width && height == m_height && pixelFormat == m_pixelFormat && esfc == m_esfc &&
        eloc == m_eloc && renderers == m_renderers)
        return;
    m_width = width;
    m_height = height;
    m_pixelFormat = pixelFormat;
    m_esfc = esfc;
    m_eloc = eloc;
    m_renderers = renderers;
    m_contentsDrawn = false;
    // The old rectangle belongs to the previous size; updateBounds fills in the new one.
    m_screenRect = IRect();
    m_needsUpdate = true;
    // Without force, a node that has no canvas yet just stores the settings. With force it gets a
    // canvas at once, without waiting for activation, which extractImage relies on.
    if (force || m_canvas)
        createArtist(width, height, pixelFormat, renderers, esfc, eloc);
    sizeChanged();
}

void ICanvasNode::setLocation(float x, float y)
{
    if (m_location.x == x && m_location.y == y)
        return;
    m_location = {x, y};
    sizeChanged();
    propertyChanged(PropId::Location);
}

void ICanvasNode::setDisplayFlag(std::uint16_t bit, bool on)
{
    if (on)
        m_baseflags |= bit;
    else
        m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~bit);
    markForRedraw();
}

// Switching the flag on keeps the picture as it stands, even with an update pending, because Draw
// then looks only at m_contentsDrawn.
void ICanvasNode::setContentsStatic(bool on)
{
    if (on && hasDisplayFlag(CanvasFlag::ContentsStatic))
        m_contentsDrawn = false; // asked again: drawn once more
    setDisplayFlag(CanvasFlag::ContentsStatic, on);
}

void ICanvasNode::setBGFillEnable(bool on)
{
    if (on != hasDisplayFlag(CanvasFlag::BGFillEnable))
        m_contentsDrawn = false;
    setDisplayFlag(CanvasFlag::BGFillEnable, on);
    propertyChanged(PropId::BGFillEnable);
}

void ICanvasNode::setBGFillColor(std::uint32_t colour)
{
    // When the fill is already on, setBGFillEnable below sees no change and would keep the old
    // picture, so the redraw is requested here. When it is off, that call requests it.
    if (hasDisplayFlag(CanvasFlag::BGFillEnable))
        m_contentsDrawn = false;
    m_fillColour = colour;
    setBGFillEnable(true);
    markForRedraw();
    propertyChanged(PropId::BGFillColor);
}

void ICanvasNode::setPixelFormat(std::int32_t code)
{
    if (code == m_pixelFormat)
        return;
    // Stored before resize, which hands m_pixelFormat to createArtist. If a canvas is made,
    // setCanvas then replaces the value with the canvas's own format.
    m_pixelFormat = code;
    resize(m_width, m_height);
    propertyChanged(PropId::PixelFormat);
}

void ICanvasNode::setIsMask(bool on)
{
    m_maskFlag = on;
    markForRedraw();
}

// Only the pixels are cleared. The drawn and update flags stay as they are, so the children
// reappear when Draw next has a reason to render them.
void ICanvasNode::clearCanvas()
{
    if (m_canvas)
        m_canvas->clear(0);
    markForRedraw();
}

bool ICanvasNode::extractImage(const IRect& source, std::int32_t w, std::int32_t h, ISceneGraphCommands& commands,
                               bool flip, MGroup* parent)
{
    if (!m_canvas)
        return false;
    // Only what the canvas holds can be cut.
    const IRect rect = source.intersected({0, 0, m_canvas->width(), m_canvas->height()});
    if (rect.isEmpty())
        return false;
    // Where the clipped part lies in the new surface.
    const std::int32_t dx = w <= 0 ? 0 : rect.left - source.left;
    const std::int32_t dy = h <= 0 ? 0 : rect.top - source.top;
    if (w <= 0)
        w = rect.width();
    if (h <= 0)
        h = rect.height();
    // Held by a unique_ptr until it is handed over, so the early return below frees it. Copying
    // this node brings its settings along; size and format are then set by force.
    std::unique_ptr<ICanvasNode> node(new ICanvasNode(*this));
    node->SetName(NameAtomTable::intern("ExtractImg"));
    node->setCanvasFormat(w, h, true, m_canvas->pixelFormat(), m_canvas->esfc(), m_canvas->eloc(), m_renderers);
    // With this flag on, Draw would stop after refreshing the contents and the extracted picture
    // would never be shown.
    node->setUpdateContentsOnly(false);
    ACanvas* target = node->canvas();
    if (!target)
        return false;
    const std::int32_t bpp = bytesPerPixel(m_canvas->pixelFormat());
    const std::uint8_t* from = m_canvas->lockPixels();
    std::uint8_t* to = target->lockPixels();
    // Rows are copied as raw bytes without conversion, so both canvases must use the same number
    // of bytes per pixel.
    if (from && to && bpp > 0 && bytesPerPixel(target->pixelFormat()) == bpp) {
        const std::int32_t rows = std::min(h - dy, rect.height());
        // Limited by the room right of dx and by the width of the clipped part. In the example
        // above that is min(50 - 10, 40) = 40 columns. A result of zero or less copies nothing.
        const std::int32_t columns = std::min(std::min(w, target->width()) - dx, rect.width());
        const std::size_t bytes = columns > 0 ? std::size_t(columns) * std::size_t(bpp) : 0;
        for (std::int32_t i = 0; i < rows && bytes > 0; ++i) {
            // Flipping reverses the order of the rows only. With h 50 and dy 0 the first source
            // row lands in row 49; the pixels within a row keep their order.
            const std::int32_t row = flip ? h - 1 - (dy + i) : dy + i;
            if (row < 0 || row >= target->height())
                continue;
            std::memcpy(to + std::size_t(row) * std::size_t(target->rowBytes()) + std::size_t(dx) * std::size_t(bpp),
                        from + std::size_t(rect.top + i) * std::size_t(m_canvas->rowBytes()) +
                            std::size_t(rect.left) * std::size_t(bpp),
                        bytes);
        }
    }
    target->unlockPixels();
    m_canvas->unlockPixels();
    node->m_contentsDrawn = true;
    node->setContentsStatic(true);
    // Set again because setContentsStatic clears it when the flag was already on. Left false, the
    // next Draw would render the new node's contents over the copied pixels.
    node->m_contentsDrawn = true;
    // A canvas without a parent takes the new node as its own child.
    if (!parent)
        parent = m_parent ? m_parent : this;
    ICanvasNode* added = node.release();
    // A refusal leaves the node with this method, which therefore deletes it.
    if (!commands.addNodes({added}, parent, -1)) {
        delete added;
        return false;
    }
    return true;
}

// --- Layout and drawing.

bool ICanvasNode::updateBounds(UpdateFrame& frame)
{
    if (!isShownOrBounded()) {
        m_bounds = FRect();
        m_boundsStale = false;
        return false;
    }
    if (!m_boundsStale && frame.transform == m_cachedTransform) {
        // Nothing moved, but the parent's bounds are gathered afresh in this frame, so the cached
        // rectangle still has to be added.
        addToParentBounds(frame);
        return false;
    }
    m_cachedTransform = frame.transform;
    m_boundsStale = false;
    const AffineTransform2D& t = frame.transform;
    // The children are laid out as on an untransformed canvas.
    UpdateFrame inner = frame;
    // Only the translation is passed on. Turning and scaling are applied later to the finished
    // picture, and passing them to the children as well would apply them twice.
    inner.transform = AffineTransform2D::translation(t.tx, t.ty) * GetLocalTransform();
    inner.bounds = FRect();
    FRect united;
    bool changed = GetChildrenBounds(inner, united);

    const FRect rect = canvasRect();
    FRect mapped;
    transformRectBounds(mapped, rect, t);
    const FRect before = m_bounds;
    // Bounds are kept without the frame's translation, and addToParentBounds adds it back. They
    // come from the canvas rectangle alone, so children reaching beyond it do not widen them.
    m_bounds = mapped.moved(-t.tx, -t.ty);
    addToParentBounds(frame);

    // World position of the canvas's left column. With location 50, translation 10 and width 101
    // it is floor(9.5) = 9, and Draw offsets the children by -9 so that world column 9 lands in
    // canvas column 0.
    m_scrollX = pixelOf(std::floor(double(m_locationX) + m_location.x + t.tx - m_width / 2.0));
    m_scrollY = pixelOf(std::floor(double(m_locationY) + m_location.y + t.ty - m_height / 2.0));
    // A pure translation can be copied pixel for pixel; turning or scaling needs the envelope.
    m_warped = !t.axisAligned || (t.kind & AffineTransform2D::kScale) != 0;
    if (m_warped) {
        m_envelope.reset();
        m_envelope.setFromRect(rect);
        m_envelope.transform(t);
        m_envelope.updateBounds();
        m_screenRect = IRect::roundedOut(m_envelope.bounds());
    } else {
        const FRect placed = rect.moved(t.tx, t.ty);
        // All four edges are rounded down so the size survives. Edges at 9.5 and 110.5 become 9
        // and 110, still 101 wide; rounding outward would give 102 and no longer match the canvas.
        m_screenRect = {pixelOf(std::floor(double(placed.left))), pixelOf(std::floor(double(placed.top))),
                        pixelOf(std::floor(double(placed.right))), pixelOf(std::floor(double(placed.bottom)))};
    }
    // Where the children land on the canvas when drawn offscreen.
    m_clipRect = {m_scrollX, m_scrollY, m_scrollX + m_width, m_scrollY + m_height};
    return changed || !(m_bounds == before);
}

// A hidden node still counts if it takes input. The group's bounds are left alone by nodes flagged
// as non-contributors and by empty ones.
void ICanvasNode::addToParentBounds(UpdateFrame& frame)
{
    if (hasFlag(NodeFlag::NotBoundsContributor) || !(isVisible() || isInputEnabled()) || m_bounds.isEmpty())
        return;
    frame.addBounds(m_bounds.moved(frame.transform.tx, frame.transform.ty));
}

void ICanvasNode::invalidate(DirtyList& dirty)
{
    if (!m_canvas)
        return;
    if (isVisible()) {
        // The children report into a list of their own, because their rectangles refer to the
        // canvas contents. Only whether there are any matters here; the outer list is given the
        // screen rectangle of the whole canvas.
        DirtyList children;
        children.drawing = dirty.drawing;
        children.opacity = dirty.opacity;
        invalidateChildren(children);
        if (!children.rects.empty())
            setNeedsRedraw();
    }
    invalidateBounds(m_screenRect, dirty);
}

bool ICanvasNode::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (!m_canvas || !isVisible())
        return false;
    // The children come first, so that one of them can be the target before the canvas itself
    // blocks the point.
    if (MGroup::HitTest(point, result))
        return true;
    if (!m_screenRect.contains(point.x, point.y))
        return false;
    // The canvas blocks what lies behind it without being a target itself.
    result.hit = nullptr;
    return true;
}

bool ICanvasNode::Draw(DrawContext& context)
{
    if (!m_canvas || !m_artist)
        return true;
    // Undrawn contents are always rendered. After that a static canvas is left alone, while others
    // are rendered on an update or, with OptimizeOff, at every Draw.
    const bool redraw = !m_contentsDrawn ||
        (!hasDisplayFlag(CanvasFlag::ContentsStatic) && (m_needsUpdate || hasDisplayFlag(CanvasFlag::OptimizeOff)));
    if (redraw) {
        const bool imageState = m_artist->enableImageState(false);
        IArtistCommune* outer = artistOf(context);
        // The outer clip is saved because rendering the children may change it; it is put back
        // before the canvas is copied.
        const IRect outerClip = outer ? outer->getClipRect() : IRect();
        {
            // Offsetting by the negative scroll turns world positions into canvas positions. The
            // block ends this context before the artist's image state is restored.
            DrawContext inner(m_artist.get(), -m_scrollX, -m_scrollY);
            inner.owner = this;
            inner.flags = context.flags;
            const IRect all{0, 0, m_width, m_height};
            inner.setClipRect(all);
            if (hasDisplayFlag(CanvasFlag::BGFillEnable)) {
                if (APrimitiveRendererBlitter* blitter = m_artist->getBlitter()) {
                    blitter->beginDraw();
                    blitter->fillRect(m_fillColour, all);
                    blitter->endDraw();
                } else {
                    m_canvas->clear(m_fillColour);
                }
            }
            // Set before the children draw, so a reset made while they draw survives and causes
            // another pass. m_needsUpdate is cleared afterwards, so updates raised during the pass
            // are dropped.
            m_contentsDrawn = true;
            MGroup::Draw(inner);
            m_needsUpdate = false;
        }
        m_artist->enableImageState(imageState);
        if (outer)
            context.setClipRect(outerClip);
    }
    // The canvas has been refreshed, but nothing is put on the outer target.
    if (hasDisplayFlag(CanvasFlag::UpdateContentsOnly))
        return true;
    IArtistCommune* outer = artistOf(context);
    if (!outer)
        return true;
    APrimitiveRendererBlitter* blitter = outer->getBlitter();
    if (blitter)
        blitter->beginDraw();
    if (m_maskFlag) {
        if (hasDisplayFlag(CanvasFlag::ExtendMaskOpaque))
            context.setClipRect(m_screenRect.moved(context.offsetX, context.offsetY));
        // The canvas itself is not painted. The pushed state is still in place when Draw returns,
        // so that it can affect what is drawn next.
        context.pushImageState(ArtistImageState(CountedPointer<ISceneImage>::share(m_canvas.get()), 0, 0,
                                                hasDisplayFlag(CanvasFlag::MaskInvert) ? 1 : 0));
    } else if (m_warped) {
        // The envelope's corners already include the transform, so only the context's offset is
        // added. Without a 2D renderer a warped canvas is not shown.
        if (APrimitiveRenderer2d* r2d = outer->get2dRenderer()) {
            r2d->beginDraw();
            TexturedVertex quad[4];
            for (int i = 0; i < 4; ++i) {
                const ImageEnvelope::Corner& c = m_envelope.corner(i);
                quad[i] = {c.x + float(context.offsetX), c.y + float(context.offsetY), c.z, c.u, c.v, 1.0f};
            }
            r2d->drawTexturedQuad(quad, m_canvas.get(), false);
            r2d->endDraw();
        }
    } else if (blitter) {
        const IRect dst = m_screenRect.moved(context.offsetX, context.offsetY);
        const IRect src{0, 0, m_width, m_height};
        if (m_canvas->rleCoded())
            blitter->drawCompressedImage(dst, m_canvas.get(), src);
        else
            blitter->drawImage(dst, m_canvas.get(), src);
    }
    if (blitter)
        blitter->endDraw();
    return true;
}

bool ICanvasNode::onActiveTraversal(bool active)
{
    // Done before the group's own traversal, while isActive() still tells the old state. A node
    // that already has a canvas keeps it.
    if (active && !isActive() && !m_canvas)
        createArtist(m_width, m_height, m_pixelFormat, m_renderers ? m_renderers : RendererKind::All, m_esfc, m_eloc);
    const bool result = MGroup::onActiveTraversal(active);
    markForRedraw();
    if (active && m_canvas)
        m_canvas->setHasAlpha(true);
    return result;
}

// --- Properties.

int ICanvasNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The group answers first, and the cases below serve only properties it returned nothing for.
    if (const int n = MGroup::GetProperty(d, values, flags))
        return n;
    const auto flag = [&](std::uint16_t bit) { return values.addOne(d, IVariant(hasDisplayFlag(bit))); };
    switch (d ? d->id() : 0) {
    case PropId::Rect: {
        const FRect r = canvasRect();
        // A compound puts its descriptor on the first value and the continuation descriptor on the
        // rest. The return value counts the entries, and SetProperty expects the same layout.
        values.add(d, IVariant(pixelOf(r.left)));
        values.add(continuationDescriptor(), IVariant(pixelOf(r.top)));
        values.add(continuationDescriptor(), IVariant(pixelOf(r.right)));
        values.add(continuationDescriptor(), IVariant(pixelOf(r.bottom)));
        return 4;
    }
    case PropId::FinalizedWorldRect: {
        const FRect r = canvasRect();
        values.add(d, IVariant(r.left));
        values.add(continuationDescriptor(), IVariant(r.top));
        values.add(continuationDescriptor(), IVariant(r.right));
        values.add(continuationDescriptor(), IVariant(r.bottom));
        return 4;
    }
    case PropId::Location:
        values.add(d, IVariant(m_location.x));
        values.add(continuationDescriptor(), IVariant(m_location.y));
        return 2;
    case PropId::LocationX:
        return values.addOne(d, IVariant(m_location.x));
    case PropId::LocationY:
        return values.addOne(d, IVariant(m_location.y));
    case PropId::Dims:
        values.add(d, IVariant(m_width));
        values.add(continuationDescriptor(), IVariant(m_height));
        return 2;
    case PropId::DimsWidth:
        return values.addOne(d, IVariant(m_width));
    case PropId::DimsHeight:
        return values.addOne(d, IVariant(m_height));
    case PropId::ContentsStatic:
        return flag(CanvasFlag::ContentsStatic);
    case PropId::BGFillEnable:
        return flag(CanvasFlag::BGFillEnable);
    case PropId::ExtendMaskOpaquje:
        return flag(CanvasFlag::ExtendMaskOpaque);
    case PropId::MaskInvert:
        return flag(CanvasFlag::MaskInvert);
    case PropId::MaskShow:
        return flag(CanvasFlag::MaskShow);
    case PropId::IsMask:
        return values.addOne(d, IVariant(m_maskFlag));
    case PropId::BGFillColor:
        return values.addOne(d, IVariant(colorToString(m_fillColour)));
    case PropId::Optimize:
        // The flag stores the opposite of the property, and setOptimize inverts it in the same
        // way.
        return values.addOne(d, IVariant(!hasDisplayFlag(CanvasFlag::OptimizeOff)));
    case PropId::PixelFormat:
        return values.addOne(d, IVariant(m_pixelFormat));
    default:
        return 0;
    }
}

int ICanvasNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const std::uint32_t id = cursor->descriptor->id();
    // Values that follow a compound's first one.
    const auto take = [&](std::size_t count, std::vector<IVariant>& out) {
        out.clear();
        PropertyValueIter at = cursor;
        for (std::size_t i = 0; i < count && at != end; ++i, ++at) {
            if (i > 0 && at->descriptor != continuationDescriptor())
                break;
            out.push_back(at->value);
        }
        if (out.size() != count)
            return false;
        cursor = at;
        return true;
    };
    std::vector<IVariant> v;
    switch (id) {
    case PropId::Rect:
        if (!take(4, v))
            return 0;
        {
            const std::int32_t l = v[0].toInt(), t = v[1].toInt(), r = v[2].toInt(), b = v[3].toInt();
            setDims(r - l, b - t);
            // The location is the centre, rounded to a whole number, less the group location that
            // canvasRect adds again. Left 10 and right 111 give width 101 and centre 60.5, which
            // becomes 61. Adding as doubles keeps large edges from overflowing.
            setLocation(float(roundHalfAway((double(l) + r) / 2)) - m_locationX,
                        float(roundHalfAway((double(t) + b) / 2)) - m_locationY);
        }
        return 4;
    case PropId::Location:
        if (!take(2, v))
            return 0;
        setLocation(float(v[0].toInt()), float(v[1].toInt()));
        return 2;
    case PropId::LocationX: {
        const float x = float(cursor->value.toInt());
        ++cursor;
        setLocation(x, m_location.y);
        return 1;
    }
    case PropId::LocationY: {
        const float y = float(cursor->value.toInt());
        ++cursor;
        setLocation(m_location.x, y);
        return 1;
    }
    case PropId::Dims:
        if (!take(2, v))
            return 0;
        setDims(v[0].toInt(), v[1].toInt());
        return 2;
    case PropId::DimsWidth: {
        const std::int32_t w = cursor->value.toInt();
        ++cursor;
        setDims(w, m_height);
        return 1;
    }
    case PropId::DimsHeight: {
        const std::int32_t h = cursor->value.toInt();
        ++cursor;
        setDims(m_width, h);
        return 1;
    }
    default:
        break;
    }
    // Refers to the list entry itself, so it stays valid after the cursor has moved on. The
    // compounds were dealt with above because they may consume several entries.
    const IVariant& value = cursor->value;
    switch (id) {
    case PropId::ContentsStatic:
        ++cursor;
        setContentsStatic(value.toBool());
        return 1;
    case PropId::BGFillEnable:
        ++cursor;
        setBGFillEnable(value.toBool());
        return 1;
    case PropId::BGFillColor: {
        ++cursor;
        // Colours arrive either as text, which is parsed, or as a number, which is used as it is.
        const bool text = value.type() == IVariant::TString || value.type() == IVariant::TAtom;
        setBGFillColor(text ? stringToColor(value.toString().view()) : Colour(value.toInt()));
        return 1;
    }
    case PropId::IsMask:
        ++cursor;
        setIsMask(value.toBool());
        return 1;
    case PropId::ExtendMaskOpaquje:
        ++cursor;
        setExtendMaskOpaque(value.toBool());
        return 1;
    case PropId::MaskInvert:
        ++cursor;
        setMaskInvert(value.toBool());
        return 1;
    case PropId::MaskShow:
        ++cursor;
        setMaskShow(value.toBool());
        return 1;
    case PropId::Optimize:
        ++cursor;
        setOptimize(value.toBool());
        return 1;
    case PropId::PixelFormat:
        ++cursor;
        setPixelFormat(value.toInt());
        return 1;
    default:
        // The cursor has not been moved for an unknown property, so the group sees the entry from
        // its start.
        return MGroup::SetProperty(cursor, end);
    }
}

bool ICanvasNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return MGroup::GetPropertiesByName(values, all);
}

bool ICanvasNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return MGroup::SetPropertiesByName(values);
}

// --- Stored form.

void ICanvasNode::Write(INodeRecordFile& file, Storage& storage)
{
    // The order and width of these fields must match Read. The location code, pixel format and
    // esfc keep only their low eight bits.
    MGroup::Write(file, storage);
    storage.writeCompactInt(m_width);
    storage.writeCompactInt(m_height);
    storage.writeByte(static_cast<char>(m_eloc));
    storage.writeByte(static_cast<char>(m_pixelFormat));
    storage.writeByte(static_cast<char>(m_esfc));
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_renderers));
    storage.writeByte(static_cast<char>(m_maskFlag ? 1 : 0));
    storage << m_location.x << m_location.y;
    storage.writeCompactUInt(m_fillColour);
    // The pixel format is written a second time; Read takes this last byte from version
    // PixelFormatByte onwards.
    storage.writeByte(static_cast<char>(m_pixelFormat));
}

void ICanvasNode::Read(INodeRecordFile& file, Storage& storage)
{
    // The old canvas may not fit the size and format about to be read. The next activation makes a
    // new one.
    m_canvas.reset();
    m_artist.reset();
    MGroup::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    m_width = storage.readCompactInt();
    m_height = storage.readCompactInt();
    m_eloc = static_cast<std::uint8_t>(storage.readByte());
    m_pixelFormat = static_cast<std::uint8_t>(storage.readByte());
    m_esfc = static_cast<std::uint8_t>(storage.readByte());
    m_renderers = static_cast<std::int32_t>(storage.readCompactUInt());
    m_maskFlag = storage.readByte() != 0;
    storage >> m_location.x >> m_location.y;
    Colour fill = readColor(storage, version);
    // A fill whose bits 16 to 23 equal 1 keeps its low 16 bits and gets a top byte of 0xFF:
    // 0x00011234 becomes 0xFF001234.
    if (((fill >> 16) & 0xFF) == 1)
        fill = (fill & 0x0000FFFFu) | 0xFF000000u;
    if (hasDisplayFlag(CanvasFlag::BGFillEnable))
        fill |= 0xFF000000u;
    m_fillColour = fill;
    // The format byte above is consumed in every version, but up to 0x90018 its value is replaced.
    // From 0x90019 to 0x9001F it stands, and from 0x90020 the trailing byte overrides it.
    if (version <= CanvasFormat::Format32Alpha)
        m_pixelFormat = PixelFormat::kPix32Alpha;
    if (version >= CanvasFormat::PixelFormatByte)
        m_pixelFormat = static_cast<std::uint8_t>(storage.readByte());
    // This alone makes the first Draw render the children, so no update needs to be pending.
    m_contentsDrawn = false;
    m_needsUpdate = false;
}

} // namespace TW
