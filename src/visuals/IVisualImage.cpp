/*
 * Draws a bitmap node inside a rectangle, optionally bent by a four-corner warp, and picks, edits
 * and stores it. The warp's shape is kept normalised in m_envelope, while its size and place come
 * from m_rect and m_pivot; getWarpEnvelope joins the three and setWarpEnvelope takes them apart
 * again. LoadDependency fetches the image through a shared cache and hands it to setImage, which
 * may size the rectangle. computeWorldRect then settles the screen rectangle and the choice
 * between a plain blit and a textured quad, so it has to run before Draw and HitTest, which rely
 * on both.
 */
#include "visuals/IVisualImage.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IPalette.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// The rectangle m_envelope is normalised to. Since it holds shape only, resizing or moving m_rect
// carries the warp along without touching the corners.
constexpr FRect kUnitSquare{-0.5f, -0.5f, 0.5f, 0.5f};

void setUnitSquare(ImageEnvelope& envelope)
{
    envelope.reset();
    envelope.setFromRect(kUnitSquare);
    envelope.updateBounds();
}

// A file reference in a node record: its index in the file's table of files.
void writeFileRef(INodeRecordFile& file, Storage& storage, const FileRef& ref)
{
    // An empty name is stored as kNoFileIndex. Any other name is stored as an index into the table
    // that registerStrings adds the names to.
    storage.writeCompactUInt(ref.name.empty() ? kNoFileIndex : file.indexOfFile(ref.name));
}

// The counterpart of writeFileRef. The "no file" index gives an empty name with version 1, an
// index the table does not know throws, and a table version of 0 is raised to 1, so the result
// never carries version 0 from the table.
FileRef readFileRef(INodeRecordFile& file, Storage& storage)
{
    const std::uint32_t index = storage.readCompactUInt();
    if (index == kNoFileIndex)
        return FileRef(TWString(), 1);
    FileRef ref;
    if (!file.fileAt(index, ref.name, ref.version))
        throw IException(AssetError::CorruptFile, "image file reference beyond the file table");
    if (ref.version == 0)
        ref.version = 1;
    return ref;
}

// Measured in the plane only; the z of the corners does not count.
float distance(const ImageEnvelope::Corner& a, const ImageEnvelope::Corner& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Compares the lengths of the matrix columns with 1. A pure rotation or mirror keeps both lengths
// at 1 and answers false, which is why computeWorldRect tests axisAligned separately; a = 2 with c
// = 0 gives sx = 2 and answers true.
bool scalesAwayFromOne(const AffineTransform2D& t)
{
    const float sx = std::hypot(t.a, t.c);
    const float sy = std::hypot(t.b, t.d);
    return std::fabs(sx - 1.0f) > 1e-6f || std::fabs(sy - 1.0f) > 1e-6f;
}

// A large coded image draws faster from its decoded colours.
constexpr std::int64_t kDecodePixels = 320000;
// Both limits must be exceeded before Draw decodes: 640 x 500 is exactly 320000 pixels and stays
// coded, whatever its data size.
constexpr std::size_t kDecodeBytes = 40000;

} // namespace

// The rectangle starts out with no size, which setImage takes as the sign to adopt the size of the
// first image.
IVisualImage::IVisualImage(const char* name) : AVisualRect(name)
{
    m_rect = m_finalRect = m_worldRect = FRect();
    setUnitSquare(m_envelope);
}

// The copy shares the counted image instead of duplicating pixels. With the cache and two nodes
// holding it the count is 3, so the first node to let go leaves the cache entry in place.
IVisualImage::IVisualImage(const IVisualImage& other)
    : AVisualRect(other), m_image(other.m_image), m_imageFile(other.m_imageFile),
      m_paletteFile(other.m_paletteFile), m_pivot(other.m_pivot), m_envelope(other.m_envelope),
      m_deviceEnvelope(other.m_deviceEnvelope), m_drawWarped(other.m_drawWarped)
{
}

IVisualImage::~IVisualImage()
{
    releaseImage();
}

ISceneGNode* makeVisualImage()
{
    return new IVisualImage();
}

void IVisualImage::accept(IVisitor& visitor)
{
    visitor.visitVisualImage(this);
}

ISceneGNode* IVisualImage::Clone() const
{
    return new IVisualImage(*this);
}

const ISceneGNodeClassDescription* IVisualImage::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IVisualImage);
}

bool IVisualImage::Validate()
{
    return AVisualRect::Validate() && (!m_image || m_image->checkPixels());
}

// --- The image.

void IVisualImage::releaseImage()
{
    if (!m_image)
        return;
    // The cache holds one reference: when ours is the only other, nobody needs the entry.
    const bool last = m_image->count() <= 2;
    // The count has to be read before this reset, which lowers it. The entry is removed under the
    // name in m_imageFile, so that name must still be the one the image was loaded by.
    m_image.reset();
    if (last && !m_imageFile.name.empty())
        IImageCache::remove(m_imageFile.name);
}

void IVisualImage::setImageFile(const FileRef& file)
{
    if (file.name == m_imageFile.name && file.version == m_imageFile.version)
        return;
    // Release comes before the new reference is stored, because releaseImage looks up the cache
    // entry by the old name. The new image is not fetched here; that is left to LoadDependency.
    releaseImage();
    m_imageFile = file;
    markForRedraw();
}

// Only records the reference. LoadDependency applies it when it fetches an image, so one already
// held keeps its present palette.
void IVisualImage::setPaletteFile(const FileRef& file)
{
    m_paletteFile = file;
}

void IVisualImage::setImage(CountedPointer<TWImage> image)
{
    if (image.get() == m_image.get())
        return;
    // Noted before the release, which clears m_image: only an image that replaces another may
    // resize an existing rectangle. After setImageFile nothing is held, so the next image fits
    // itself to the rectangle already there.
    const bool held = m_image != nullptr;
    releaseImage();
    if (image && image->width() > 0 && image->height() > 0) {
        const float w = float(image->width()), h = float(image->height());
        // A rectangle without size takes the image's, centred on the origin: a 100 x 60 image
        // gives (-50, -30, 50, 30) with the pivot at 0, 0.
        if (m_rect.left == m_rect.right && m_rect.top == m_rect.bottom) {
            m_pivot = {0.0f, 0.0f};
            AVisualRect::setRect({-w / 2, -h / 2, w / 2, h / 2}, true);
        } else if (held) {
            // Left and top stay put, and the far edge follows the new image only on an axis whose
            // size mode is 0. The other modes keep the extent they had.
            FRect r = m_rect;
            if (m_sizeOpsX == 0)
                r.right = r.left + w;
            if (m_sizeOpsY == 0)
                r.bottom = r.top + h;
            AVisualRect::setRect(r, true);
        }
    }
    m_image = std::move(image);
    markForRedraw();
}

// A true answer means an image was already held or a version is known; it does not promise that
// m_image is set, and the drawing code copes with null. Without a file name nothing is tried.
bool IVisualImage::LoadDependency()
{
    if (m_image)
        return true;
    if (m_imageFile.name.empty())
        return false;
    std::uint32_t version = static_cast<std::uint32_t>(m_imageFile.version);
    CountedPointer<TWImage> image = IImageCache::Get(m_imageFile.name, version);
    // The cache call may have changed the version. A zero is not taken over, so the recorded
    // version survives it.
    if (version != 0)
        m_imageFile.version = static_cast<std::int32_t>(version);
    if (image && !m_paletteFile.name.empty()) {
        std::uint32_t revision = static_cast<std::uint32_t>(m_paletteFile.version);
        CountedPointer<IPalette> palette = IPalette::getNamed(m_paletteFile.name, revision);
        if (revision != 0)
            m_paletteFile.version = static_cast<std::int32_t>(revision);
        // The palette goes onto the image object itself, so every node sharing that image sees it.
        if (palette)
            image->setPaletteReference(std::move(palette));
    }
    // m_image is null at this point, so the release inside setImage does nothing and the cache
    // entry just used is not dropped.
    setImage(std::move(image));
    return (version != 0 ? version : std::uint32_t(m_imageFile.version)) != 0;
}

void IVisualImage::collectDependencies(FileRefList& list, const std::vector<NameAtom>*)
{
    list.push_back(m_imageFile);
    if (!m_paletteFile.name.empty())
        list.push_back(m_paletteFile);
}

// Adds the names that writeFileRef later looks up by index, so it has to run before Write.
void IVisualImage::registerStrings(INodeRecordFile& file)
{
    AVisualRect::registerStrings(file);
    file.addFile(m_imageFile.name, m_imageFile.version);
    if (!m_paletteFile.name.empty())
        file.addFile(m_paletteFile.name, m_paletteFile.version);
}

bool IVisualImage::onActiveTraversal(bool active)
{
    const bool result = AVisualRect::onActiveTraversal(active);
    if (active && m_image && m_image->width() == 0) {
        // The pixels were dropped: fetch the image again.
        m_image.reset();
        // The reset above is needed because LoadDependency returns at once while an image is held.
        // It bypasses releaseImage, so the cache entry is not removed, and setImage then sees no
        // held image and leaves a sized rectangle alone.
        LoadDependency();
    }
    return result;
}

// --- The warp.

bool IVisualImage::isWarped() const
{
    // A pivot away from the location counts as a warp even when the corners are square, so that
    // Write stores the pivot too.
    const FloatPoint centre = getLocation();
    return !(m_envelope.testAxisAligned() && m_pivot == centre);
}

void IVisualImage::computeTexCoords(ImageEnvelope& envelope) const
{
    if (!m_image)
        return;
    const FloatPoint edges = envelope.edgeLengths();
    // How far the texture runs along one edge. Mode 1 spans the image exactly once; modes 0 and 2
    // keep its pixel size, so an edge of 150 over a 100 pixel image gives 1.5. An image without
    // size gives 0 instead of a division by zero.
    const auto extent = [](std::int32_t ops, float edge, std::int32_t size) {
        if (ops == 1)
            return 1.0f;
        if (ops == 0 || ops == 2)
            return size > 0 ? edge / float(size) : 0.0f;
        return 0.0f;
    };
    const float u = extent(m_sizeOpsX, edges.x, m_image->width());
    const float v = extent(m_sizeOpsY, edges.y, m_image->height());
    // Corner order is top left, top right, bottom right, bottom left; the corner indexes used by
    // the warp methods follow it.
    const float uv[8] = {0.0f, 0.0f, u, 0.0f, u, v, 0.0f, v};
    envelope.setTexCoords(uv);
}

void IVisualImage::getWarpEnvelope(ImageEnvelope& envelope, FloatPoint& pivot) const
{
    envelope = m_envelope;
    // The corners come out relative to the pivot, and callers add it back for absolute places. A
    // rectangle (10, 20, 110, 80) with pivot (60, 50) is fitted as (-50, -30, 50, 30).
    envelope.fitToRect(m_rect.moved(-m_pivot.x, -m_pivot.y));
    envelope.updateBounds();
    computeTexCoords(envelope);
    pivot = m_pivot;
}

// The reverse of getWarpEnvelope: expects corners relative to m_pivot, so a caller with a new
// pivot must set it first.
void IVisualImage::setWarpEnvelope(const ImageEnvelope& envelope)
{
    m_envelope = envelope;
    m_envelope.updateBounds();
    // Taken before the fit to the unit square, which discards size and place. Bounds (-50, -30,
    // 70, 30) with pivot (60, 50) give the rectangle (10, 20, 130, 80).
    const FRect rect = m_envelope.bounds().moved(m_pivot.x, m_pivot.y);
    m_envelope.fitToRect(kUnitSquare);
    m_envelope.updateBounds();
    markForRedraw();
    propertyChanged(PropId::Envelope);
    // The base method is called directly because Envelope has just been announced and this class's
    // setRect would announce it again.
    AVisualRect::setRect(rect, false);
    relayoutParent();
}

void IVisualImage::resetWarp(bool keepSize)
{
    if (keepSize) {
        ImageEnvelope warped;
        FloatPoint pivot;
        getWarpEnvelope(warped, pivot);
        // The longer of two opposite edges wins: a top edge of 100 and a bottom edge of 140 give a
        // width of 140. The edges must be measured before the envelope is squared below.
        const float width = std::max(distance(warped.corner(0), warped.corner(1)),
                                     distance(warped.corner(3), warped.corner(2)));
        const float height = std::max(distance(warped.corner(0), warped.corner(3)),
                                      distance(warped.corner(1), warped.corner(2)));
        m_pivot = getLocation();
        setUnitSquare(m_envelope);
        setDims(width, height, false);
        return;
    }
    // Without keepSize the rectangle stays as it is; only the shape and the pivot go back to
    // plain.
    m_pivot = getLocation();
    setUnitSquare(m_envelope);
    markForRedraw();
    propertyChanged(PropId::Envelope);
}

// Answers absolute corner places, in the coordinates of m_rect. An index outside 0 to 3 answers
// false and leaves the outputs untouched.
bool IVisualImage::getWarpPoint(std::int32_t index, float& x, float& y, float& z, float& u, float& v) const
{
    if (index < 0 || index > 3)
        return false;
    ImageEnvelope warped;
    FloatPoint pivot;
    getWarpEnvelope(warped, pivot);
    const ImageEnvelope::Corner& c = warped.corner(index);
    x = c.x + pivot.x;
    y = c.y + pivot.y;
    z = c.z;
    u = c.u;
    v = c.v;
    return true;
}

bool IVisualImage::warpPoint(std::int32_t index, float x, float y, float z)
{
    if (index < 0 || index > 3)
        return false;
    ImageEnvelope warped;
    FloatPoint pivot;
    getWarpEnvelope(warped, pivot);
    // One corner is replaced and the whole envelope set again, so the rectangle becomes the new
    // bounds. With rectangle (0, 0, 100, 100) and pivot (50, 50), moving corner 2 to (120, 130)
    // stores (70, 80) and yields (0, 0, 120, 130).
    warped.setCorner(index, x - pivot.x, y - pivot.y, z);
    setWarpEnvelope(warped);
    return true;
}

bool IVisualImage::warpPointTexture(std::int32_t index, float x, float y, float z, float u, float v)
{
    if (index < 0 || index > 3)
        return false;
    ImageEnvelope warped;
    FloatPoint pivot;
    getWarpEnvelope(warped, pivot);
    warped.setCorner(index, x - pivot.x, y - pivot.y, z, u, v);
    setWarpEnvelope(warped);
    return true;
}

// --- Flipping.

std::int32_t IVisualImage::getFlippingFlags() const
{
    // Bit 1 is horizontal and bit 2 vertical, the same coding as the surrounding flips that Draw
    // and HitTest combine with it.
    return (hasVisualFlag(VisualFlag::MirrorHorizontal) ? 1 : 0) | (hasVisualFlag(VisualFlag::MirrorVertical) ? 2 : 0);
}

void IVisualImage::setFlippingFlags(std::int32_t flags)
{
    // Higher bits are ignored: 5 is treated as 1.
    if ((flags & 3) == getFlippingFlags())
        return;
    m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~(VisualFlag::MirrorHorizontal | VisualFlag::MirrorVertical));
    if (flags & 1)
        m_baseflags |= VisualFlag::MirrorHorizontal;
    if (flags & 2)
        m_baseflags |= VisualFlag::MirrorVertical;
    relayoutParent();
    markForRedraw();
    propertyChanged(PropId::FlippingFlags);
}

void IVisualImage::setFlipAxis(bool on)
{
    if (on == flipAxis())
        return;
    if (on)
        m_baseflags |= VisualFlag::FlipAxis;
    else
        m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~VisualFlag::FlipAxis);
    relayoutParent();
    propertyChanged(PropId::FlipAxis);
}

// --- Size and place.

void IVisualImage::setLocation(const FloatPoint& point, bool force)
{
    const FloatPoint centre = getLocation();
    if (point == centre)
        return;
    // Pivot and rectangle move by the same offset, so the corners relative to the pivot, and with
    // them the warp, do not change.
    m_pivot.x += point.x - centre.x;
    m_pivot.y += point.y - centre.y;
    AVisualRect::setRect(m_rect.moved(point.x - centre.x, point.y - centre.y), force);
}

void IVisualImage::setDims(float width, float height, bool force)
{
    if (width < 0.0f || height < 0.0f) {
        // A negative size is refused, yet Dims is still announced although nothing changed.
        propertyChanged(PropId::Dims);
        return;
    }
    AVisualRect::setDims(width, height, force);
}

void IVisualImage::setRect(const FRect& rect, bool force)
{
    const FRect before = m_rect;
    AVisualRect::setRect(rect, force);
    // The Envelope value is built from the rectangle, so it changes along with it. The rectangle
    // is compared after the base call because that decides what is really set.
    if (!(m_rect == before))
        propertyChanged(PropId::Envelope);
}

void IVisualImage::finalizeLocalRect(const UpdateFrame& frame)
{
    UpdateFrame flipped = frame;
    // Exclusive or lets two flips cancel: a frame flag of 1 and an own flag of 1 give 0. With
    // flipAxis on, the own flips stay out of the layout and mirror only the picture.
    flipped.flipFlags = frame.flipFlags ^ std::uint32_t(flipAxis() ? 0 : getFlippingFlags());
    AVisualRect::finalizeLocalRect(flipped);
}

void IVisualImage::computeWorldRect(const AffineTransform2D& transform)
{
    const FRect& r = m_finalRect;
    if (r.left == r.right && r.top == r.bottom) {
        m_worldRect = FRect();
        m_screenRect = IRect();
        m_drawWarped = false;
        return;
    }
    // Kept for HitTest, which inverts it to get from the screen back to the image.
    m_transform = transform;
    FRect bounds;
    transformRectBounds(bounds, r, transform);
    m_worldRect = bounds.moved(-transform.tx, -transform.ty);
    // The blit handles only an unscaled, axis-aligned, unstretched rectangle; a rotation, a scale,
    // size mode 1 on either axis or a bent envelope calls for the textured quad.
    m_drawWarped = !transform.axisAligned || scalesAwayFromOne(transform) || m_sizeOpsX == 1 || m_sizeOpsY == 1 ||
        !m_envelope.testAxisAligned();
    // Rounds start and size separately, so the pixel size does not depend on the fraction of the
    // start: start 10.4 and size 20.2 end at 10 + 21 = 31.
    const auto roundedUp = [](double start, double size) { return pixelOf(std::floor(start) + std::ceil(size)); };
    if (m_drawWarped) {
        ImageEnvelope device;
        FloatPoint pivot;
        getWarpEnvelope(device, pivot);
        device.offset(pivot.x, pivot.y);
        // m_flipFlags mirrors the corners themselves. Only when it is zero and flipAxis is on do
        // the own flips mirror the texture inside unmoved corners.
        if (m_flipFlags != 0)
            device.mirror(m_flipFlags);
        else if (flipAxis())
            device.mirrorTexture(std::uint32_t(getFlippingFlags()));
        device.transform(transform);
        device.updateBounds();
        const FRect b = device.bounds();
        const double left = std::floor(double(b.left)), top = std::floor(double(b.top));
        m_screenRect = {pixelOf(left), pixelOf(top), roundedUp(left, double(b.right - b.left)),
                        roundedUp(top, double(b.bottom - b.top))};
        // Shifts the quad so its bounds begin on the whole pixel where m_screenRect begins; with
        // b.left at 10.4 it moves by -0.4.
        device.offset(float(m_screenRect.left) - b.left, float(m_screenRect.top) - b.top);
        device.updateBounds();
        m_deviceEnvelope = device;
    } else {
        // Drops the fraction of the local corner before the translation counts. With r.left 10.5
        // and a shift of 5.75, bounds.left is 16.25 and fx is -0.5, so left becomes 15 and not 16.
        const double fx = std::floor(double(r.left)) - double(r.left);
        const double fy = std::floor(double(r.top)) - double(r.top);
        const double left = std::floor(double(bounds.left) + fx), top = std::floor(double(bounds.top) + fy);
        m_screenRect = {pixelOf(left), pixelOf(top), roundedUp(left, double(bounds.right - bounds.left)),
                        roundedUp(top, double(bounds.bottom - bounds.top))};
    }
}

// --- Drawing and hits.

bool IVisualImage::Draw(DrawContext& context)
{
    if (m_screenRect.isZeroSize())
        return true;
    IArtistCommune* artist = artistOf(context);
    if (!artist)
        return true;
    TWImage* image = m_image.get();
    // An image whose pixels were dropped has no width and is treated like a missing one.
    const bool pixels = image && image->width() > 0 && image->height() > 0;
    if (pixels && !m_drawWarped) {
        APrimitiveRendererBlitter* blitter = artist->getBlitter();
        if (!blitter)
            return true;
        blitter->beginDraw();
        // These settings belong to the shared blitter, so they are saved here and put back before
        // endDraw.
        const std::int32_t flips = blitter->flipFlags, hfill = blitter->horizontalFillMode,
                           vfill = blitter->verticalFillMode;
        // Its own flips and those of the components around it.
        blitter->flipFlags = getFlippingFlags() ^ std::int32_t(context.flags & 3u);
        blitter->horizontalFillMode = m_sizeOpsX;
        blitter->verticalFillMode = m_sizeOpsY;
        IRect dst = m_screenRect.moved(context.offsetX, context.offsetY);
        if (dst.left > dst.right)
            std::swap(dst.left, dst.right);
        if (dst.top > dst.bottom)
            std::swap(dst.top, dst.bottom);
        const IRect src{0, 0, image->width(), image->height()};
        if (image->rleCoded()) {
            if (std::int64_t(image->width()) * image->height() > kDecodePixels && image->dataSize() > kDecodeBytes)
                image->buildColorPlane();
            blitter->drawCompressedImage(dst, image, src);
        } else {
            blitter->drawImage(dst, image, src);
        }
        blitter->flipFlags = flips;
        blitter->horizontalFillMode = hfill;
        blitter->verticalFillMode = vfill;
        blitter->endDraw();
        return true;
    }
    if (pixels) {
        APrimitiveRenderer2d* r2d = artist->get2dRenderer();
        ACanvas* target = artist->getCanvas();
        if (!r2d || !target)
            return true;
        r2d->beginDraw();
        // The plane built matches the target: palette indexes for an 8-bit canvas, colours for a
        // 32-bit one.
        if (image->rleCoded()) {
            if (target->pixelFormat() == PixelFormat::kPixPalette8)
                image->buildIndexPlane();
            else if (target->pixelFormat() == PixelFormat::kPix32 || target->pixelFormat() == PixelFormat::kPix32Alpha)
                image->buildColorPlane();
        }
        // A copy, so the context's offset does not pile up in m_deviceEnvelope from one draw to
        // the next.
        ImageEnvelope quad = m_deviceEnvelope;
        quad.offset(float(context.offsetX), float(context.offsetY));
        // A parallelogram maps without perspective, so q stays 1; any other quad needs the
        // factors, or the texture would bend along the diagonal between its triangles.
        const bool perspective = !quad.testParallelogram();
        if (perspective)
            quad.computeQFactors();
        TexturedVertex vertices[4];
        for (int i = 0; i < 4; ++i) {
            const ImageEnvelope::Corner& c = quad.corner(i);
            vertices[i] = {c.x, c.y, c.z, c.u, c.v, perspective ? c.q : 1.0f};
        }
        const std::int32_t hfill = r2d->horizontalFillMode, vfill = r2d->verticalFillMode;
        r2d->horizontalFillMode = m_sizeOpsX;
        r2d->verticalFillMode = m_sizeOpsY;
        r2d->drawTexturedQuad(vertices, image, perspective);
        r2d->horizontalFillMode = hfill;
        r2d->verticalFillMode = vfill;
        r2d->endDraw();
        return true;
    }
    // The placeholder is drawn only for the unwarped case; a warped node without pixels draws
    // nothing.
    if (!m_drawWarped)
        drawMissingImagePlaceholder(context, m_screenRect.moved(context.offsetX, context.offsetY));
    return true;
}

bool IVisualImage::HitTest(const HitPoint& point, HitTestResult& result)
{
    if (m_screenRect.isZeroSize() || !m_screenRect.contains(point.x, point.y))
        return false;
    // With BoxPick the screen rectangle alone decides; otherwise the pixel under the point has to
    // be visible.
    if (!hasVisualFlag(VisualFlag::BoxPick)) {
        if (!m_image)
            return false;
        std::uint32_t colour = 0;
        bool found = false;
        if (!m_drawWarped) {
            // As the blit draws it: the screen rectangle, mirrored by the image's
            // own flips and those of the components around it.
            const std::int32_t flips = getFlippingFlags() ^ std::int32_t(point.flipFlags & 3u);
            std::int32_t ix = std::int32_t(std::floor(point.x)) - m_screenRect.left;
            std::int32_t iy = std::int32_t(std::floor(point.y)) - m_screenRect.top;
            // Mirrors the column inside the rectangle: at width 100, column 0 becomes 99.
            if (flips & 1)
                ix = m_screenRect.width() - 1 - ix;
            if (flips & 2)
                iy = m_screenRect.height() - 1 - iy;
            found = m_image->getPixelAt(ix, iy, &colour);
        } else {
            AffineTransform2D toImage = m_transform;
            const std::int32_t flips = getFlippingFlags();
            if (flips != 0) {
                // Mirror about the centre of the effective rectangle first.
                const float cx = (m_finalRect.left + m_finalRect.right) * 0.5f;
                const float cy = (m_finalRect.top + m_finalRect.bottom) * 0.5f;
                AffineTransform2D mirror;
                mirror.translate(cx, cy);
                mirror.scale((flips & 1) ? -1.0f : 1.0f, (flips & 2) ? -1.0f : 1.0f);
                mirror.translate(-cx, -cy);
                toImage = toImage * mirror;
            }
            // A transform that flattens the image has no inverse, so no pixel can be found and
            // there is no hit.
            if (!toImage.invert())
                return false;
            FloatPoint p{point.x, point.y};
            toImage.transformInPlace(p);
            const double ix = std::round(double(p.x) - double(m_finalRect.left));
            const double iy = std::round(double(p.y) - double(m_finalRect.top));
            // Keeps both values well inside the 32-bit range before the casts below, which are
            // undefined beyond it. Written as a negated test so that NaN, which fails every
            // comparison, is turned away too.
            if (!(std::fabs(ix) < 1e9 && std::fabs(iy) < 1e9))
                return false;
            found = m_image->getPixelAt(std::int32_t(ix), std::int32_t(iy), &colour);
        }
        // The top byte is the alpha: 0x00FFFFFF is fully transparent and lets the point pass
        // through.
        if (!found || (colour >> 24) == 0)
            return false;
    }
    result.hit = this;
    return true;
}

// --- Properties.

void IVisualImage::readWarpRecord(Storage& storage)
{
    // A leading true means "no warp" and ends the record; the size is kept. Otherwise the pivot
    // and the corners relative to it follow, as GetProperty writes them.
    if (storage.readBool()) {
        resetWarp(true);
        return;
    }
    float px = 0.0f, py = 0.0f;
    storage >> px >> py;
    ImageEnvelope envelope;
    envelope.read(storage);
    // Assigned only once the whole record has been read, so a read that throws changes nothing,
    // and before setWarpEnvelope, which measures from the pivot.
    m_pivot = {px, py};
    setWarpEnvelope(envelope);
}

int IVisualImage::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = AVisualRect::GetProperty(d, values, flags))
        return n;
    switch (d ? d->id() : 0) {
    case PropId::Envelope: {
        MemStorage out;
        ImageEnvelope envelope;
        FloatPoint pivot;
        getWarpEnvelope(envelope, pivot);
        out.writeBool(false);
        out << pivot.x << pivot.y;
        envelope.write(out);
        const std::string& bytes = out.buffer();
        return values.addOne(d, IVariant(Blob(bytes.begin(), bytes.end())));
    }
    case PropId::FlippingFlags:
        return values.addOne(d, IVariant(getFlippingFlags()));
    case PropId::FlipAxis:
        return values.addOne(d, IVariant(flipAxis()));
    case PropId::FileVer:
        values.add(d, IVariant(NameAtomTable::intern(m_imageFile.name)));
        // The version travels as a second value under the continuation descriptor, hence the count
        // of 2.
        values.add(continuationDescriptor(), IVariant(m_imageFile.version));
        return 2;
    case PropId::Filename:
        return values.addOne(d, IVariant(NameAtomTable::intern(m_imageFile.name)));
    case PropId::Version:
        return values.addOne(d, IVariant(m_imageFile.version));
    default:
        return 0;
    }
}

int IVisualImage::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = AVisualRect::SetProperty(cursor, end))
        return n;
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    // Each handled case moves the cursor past its one value and answers 1; an unknown property
    // leaves the cursor where it is and answers 0.
    switch (cursor->descriptor->id()) {
    case PropId::Envelope: {
        ++cursor;
        const Blob bytes = value.toBlob();
        MemStorage in(std::string(bytes.begin(), bytes.end()), false);
        try {
            readWarpRecord(in);
        } catch (const IException&) {
            // A short record leaves the warp as it was.
        }
        return 1;
    }
    case PropId::FlippingFlags:
        ++cursor;
        setFlippingFlags(value.toInt());
        return 1;
    case PropId::FlipAxis:
        ++cursor;
        setFlipAxis(value.toBool());
        return 1;
    default:
        return 0;
    }
}

// --- Stored form.

void IVisualImage::Write(INodeRecordFile& file, Storage& storage)
{
    const bool warped = isWarped();
    // The flag marks the record for Read and stands only while the base class writes. It is
    // cleared on both ways out, so a failed write does not leave it on the live node.
    if (warped)
        m_baseflags |= VisualFlag::WarpStored;
    try {
        AVisualRect::Write(file, storage);
    } catch (...) {
        m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~VisualFlag::WarpStored);
        throw;
    }
    m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~VisualFlag::WarpStored);
    writeFileRef(file, storage, m_imageFile);
    writeFileRef(file, storage, m_paletteFile);
    if (warped) {
        storage << m_pivot.x << m_pivot.y;
        ImageEnvelope absolute;
        FloatPoint pivot;
        getWarpEnvelope(absolute, pivot);
        // The file holds absolute corners, unlike the Envelope property, whose corners are
        // relative to the pivot.
        absolute.offset(pivot.x, pivot.y);
        absolute.write(storage);
    }
}

void IVisualImage::Read(INodeRecordFile& file, Storage& storage)
{
    AVisualRect::Read(file, storage);
    const bool warped = hasVisualFlag(VisualFlag::WarpStored);
    m_baseflags = static_cast<std::uint16_t>(m_baseflags & ~VisualFlag::WarpStored);
    const std::uint32_t version = file.formatVersion();
    m_imageFile = readFileRef(file, storage);
    // Records older than PaletteFile have no such field, and reading one would shift everything
    // after it.
    m_paletteFile = version >= ImageFormat::PaletteFile ? readFileRef(file, storage) : FileRef(TWString(), 1);
    setImage(nullptr);
    if (!warped) {
        resetWarp(false);
        return;
    }
    // The pivot has to be settled before the corners are used; it is read from the record only
    // from PivotStored on.
    if (version <= ImageFormat::PivotAtOrigin) {
        m_pivot = {0.0f, 0.0f};
    } else if (version >= ImageFormat::PivotStored) {
        float px = 0.0f, py = 0.0f;
        storage >> px >> py;
        m_pivot = {px, py};
    }
    ImageEnvelope envelope;
    envelope.read(storage);
    // Turns the absolute corners back into pivot-relative ones: a stored x of 10 with pivot 60
    // becomes -50, and setWarpEnvelope adds the 60 again for the rectangle.
    envelope.offset(-m_pivot.x, -m_pivot.y);
    setWarpEnvelope(envelope);
}

} // namespace TW
