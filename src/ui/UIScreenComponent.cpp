/*
 * Implements a scene node that lays out, draws and hit tests a rectangular group of children, and
 * stores itself in a node record. Drawing follows the freeze state: 0 draws the children live, 2
 * asks for an image, and 1 draws that image in their place. freeze only sets the request; the next
 * Draw renders the children into a canvas and moves to 1, and thaw returns to 0. Input goes to the
 * child behaviours first, then to the script, then up through the parents. Properties are looked
 * up in the joint, the base node, the component and the size-and-move part, in that order, and the
 * first part that answers ends the search.
 */
#include "ui/UIScreenComponent.h"

#include "foundation/AppLog.h"
#include "foundation/Storage.h"
#include "graphics/AUpdateStrategy.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/PixelFormat.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/StoredValues.h"
#include "visuals/DragCommand.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace TW {

namespace {

// File versions the component's record depends on.
constexpr std::uint32_t kFloatWorldRect = 0x8000b;
// Mind the comparisons in Read: this limit and the centred location limit are the last versions
// with the old behaviour (tested with <=), while the other three are the first versions with the
// new layout (tested with < or >=).
constexpr std::uint32_t kOptionsLowBitsCleared = 0x90018;
constexpr std::uint32_t kNoRegStrings = 0x9000b;
constexpr std::uint32_t kOldCentredLocation = 0x90014;
constexpr std::uint32_t kAlphaByte = 0x80010;

// Bits of the record's flag word. A component that sizes to its children and is flipped both ways
// stores 0x4 + 0x8 + 0x10 = 0x1c.
constexpr std::uint32_t kUiFlagSizeToChildren = 0x4;
constexpr std::uint32_t kUiFlagFlipH = 0x8;
constexpr std::uint32_t kUiFlagFlipV = 0x10;

// The log calls of the class.
constexpr const char* kLogClass = "Actor";
constexpr const char* kLogMethod = "DrawT";
constexpr const char* kLogCategory = "RT";
// Creation codes of the frozen image's canvas.
constexpr std::int32_t kFrozenEsfc = 7;
constexpr std::int32_t kFrozenEloc = 1;
constexpr std::int32_t kFrozenFurther = 2;
// The colour whose bytes are 0, 0, 0, 255 in the canvas's byte order: opaque black.
constexpr std::uint32_t kFrozenFill = 0xFF000000u;
// Larger frozen images are refused (as the canvas node refuses its canvases).
constexpr std::int64_t kMaxFrozenPixels = std::int64_t(16384) * 16384;

// Borrowed pointer to the component that claimed a hit first. HitTest sets it only while it is
// null, so it keeps its value until clearLastHitComponent or the component's destructor resets it.
UIScreenComponent* g_lastHitComponent = nullptr;

// T must be the very type that the node stored for this kind. The pointer passes through void*, so
// a wrong T gets no base class adjustment and would address the wrong part of the object.
template <class T>
T* queryPart(ISceneGNode* node, std::int32_t kind)
{
    void* out = nullptr;
    if (!node || node->QueryInterface(kind, &out) != 0 || !out)
        return nullptr;
    return static_cast<T*>(out);
}

} // namespace

ISceneGNode* makeScreenComponent()
{
    return new UIScreenComponent();
}

UIScreenComponent::UIScreenComponent(const char* name) : IClassNode(name)
{
    m_baseflags |= ComponentFlag::BoxPick | ComponentFlag::ActorLocationIsCenter;
}

// The image itself is not copied. A source that is frozen or waiting to be (1 or 2) gives a copy
// in state 2, which renders an image of its own at its first Draw. Children are left to Clone, and
// the size-and-move part starts fresh.
UIScreenComponent::UIScreenComponent(const UIScreenComponent& other)
    : IClassNode(other), MJoint(other), MSizeMove(), IScreenComponent(), IScreenComponentView(),
      m_worldRect(other.m_worldRect), m_finalRect(other.m_finalRect), m_screenRect(other.m_screenRect),
      m_insets(other.m_insets), m_lockPosition(other.m_lockPosition), m_lockDimensions(other.m_lockDimensions),
      m_sizeTo(other.m_sizeTo), m_savedSizeTo(other.m_savedSizeTo), m_flippingFlags(other.m_flippingFlags),
      m_alphaTrans(other.m_alphaTrans), m_pivotPointAnchored(other.m_pivotPointAnchored), m_options(other.m_options),
      m_freezeState(other.m_freezeState != 0 ? 2 : 0)
{
}

UIScreenComponent::~UIScreenComponent()
{
    // The global pointer is not owning, so it must be dropped before this object goes. Another
    // component's claim is left alone.
    if (g_lastHitComponent == this)
        g_lastHitComponent = nullptr;
    thaw();
}

const ISceneGNodeClassDescription* UIScreenComponent::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIScreenComponent);
}

ISceneGNode* UIScreenComponent::Clone() const
{
    // The copy stays owned here while the children are cloned, so an exception on the way frees
    // it. The caller then takes ownership of the raw pointer.
    auto copy = std::make_unique<UIScreenComponent>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UIScreenComponent::accept(IVisitor& visitor)
{
    visitor.visitScreenComponent(this);
}

// Returns 0 on success, which queryPart relies on. Joint and SizeMove both yield an IPositioned,
// but each is reached through a different base, so the intermediate casts decide which subobject
// the caller gets. A null out merely asks whether the kind is supported.
int UIScreenComponent::QueryInterface(std::int32_t kind, void** out)
{
    void* part = nullptr;
    switch (kind) {
    case QueryKind::Joint:
        part = static_cast<IPositioned*>(static_cast<MJoint*>(this));
        break;
    case QueryKind::ScreenComponent:
        part = static_cast<ISceneGNode*>(this);
        break;
    case QueryKind::SizeMove:
        part = static_cast<IPositioned*>(static_cast<MSizeMove*>(this));
        break;
    default:
        return IClassNode::QueryInterface(kind, out);
    }
    if (out)
        *out = part;
    return 0;
}

UIScreenComponent* UIScreenComponent::lastHitComponent()
{
    return g_lastHitComponent;
}

void UIScreenComponent::clearLastHitComponent()
{
    g_lastHitComponent = nullptr;
}

// --- File record.

void UIScreenComponent::Write(INodeRecordFile& file, Storage& storage)
{
    // The order and width of the fields from here on must match Read step for step, because the
    // record carries no field names.
    IClassNode::Write(file, storage);
    writeRect(storage, m_worldRect);
    std::uint32_t uiflags = 0;
    if (m_sizeTo == ComponentSizeTo::Children)
        uiflags |= kUiFlagSizeToChildren;
    if (m_flippingFlags & 1)
        uiflags |= kUiFlagFlipH;
    if (m_flippingFlags & 2)
        uiflags |= kUiFlagFlipV;
    storage.writeCompactUInt(uiflags);
    storage << static_cast<unsigned short>(m_options);
    MJoint::write(storage);
    // Two unused floats keep their place in the record; Read consumes and drops them.
    storage << 0.0f << 0.0f;
    storage.writeByte(static_cast<char>(m_lockPosition));
    storage.writeByte(static_cast<char>(m_lockDimensions));
    // The size mode is split over two fields: Children is a bit in the flag word, Enclosing is
    // this bool, and None leaves both clear.
    storage.writeBool(m_sizeTo == ComponentSizeTo::Enclosing);
    writeRect(storage, m_insets);
    storage.writeByte(static_cast<char>(m_alphaTrans));
    // Writing also changes the component: the final rectangle falls back to the world rectangle
    // just stored, which is the state Read produces.
    m_finalRect = m_worldRect;
}

void UIScreenComponent::Read(INodeRecordFile& file, Storage& storage)
{
    IClassNode::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    // Older records hold the four edges as compact integers in the order left, top, right, bottom.
    if (version < kFloatWorldRect) {
        m_worldRect.left = static_cast<float>(storage.readCompactInt());
        m_worldRect.top = static_cast<float>(storage.readCompactInt());
        m_worldRect.right = static_cast<float>(storage.readCompactInt());
        m_worldRect.bottom = static_cast<float>(storage.readCompactInt());
    } else {
        readRect(storage, m_worldRect);
    }
    m_finalRect = m_worldRect;
    const std::uint32_t uiflags = storage.readCompactUInt();
    unsigned short options = 0;
    storage >> options;
    // The low three bits of old records are discarded, so stored options of 0x1f become 0x18.
    if (version <= kOptionsLowBitsCleared)
        options &= ~0x7u;
    m_options = options;
    MJoint::read(storage);
    m_dirty = 1;
    setFlippingFlags((uiflags & kUiFlagFlipH ? 1 : 0) | (uiflags & kUiFlagFlipV ? 2 : 0));
    float ignored = 0.0f;
    storage >> ignored >> ignored;
    // Old records have three strings here. They must be consumed although their text is dropped,
    // or the lock bytes below would be read from the wrong position.
    if (version < kNoRegStrings) {
        TWString text;
        storage >> text >> text >> text;
    }
    m_lockPosition = static_cast<std::uint8_t>(storage.readByte());
    m_lockDimensions = static_cast<std::uint8_t>(storage.readByte());
    const bool sizeToParent = storage.readBool();
    // The Children bit wins if a record has both it and the bool set.
    m_sizeTo = (uiflags & kUiFlagSizeToChildren) ? ComponentSizeTo::Children
               : sizeToParent                    ? ComponentSizeTo::Enclosing
                                                 : ComponentSizeTo::None;
    readRect(storage, m_insets);
    if (version <= kOldCentredLocation)
        m_baseflags |= ComponentFlag::ActorLocationIsCenter;
    // Records before this version end without an alpha byte, and the current alpha is then kept.
    // The cast matters where char is signed: a stored 255 would otherwise arrive as -1 and be
    // clamped to 0, making the component invisible.
    if (version >= kAlphaByte)
        setAlphaTrans(static_cast<std::uint8_t>(storage.readByte()));
    m_savedSizeTo = m_sizeTo;
    // Comes last so that the size change is handled with the insets, locks and size mode of the
    // record already in place.
    onSizeChanged(m_finalRect.width(), m_finalRect.height());
}

void UIScreenComponent::Reset()
{
    IClassNode::Reset();
    MJoint::reset();
    m_worldRect = m_finalRect = FRect{0.0f, 0.0f, 100.0f, 100.0f};
    m_screenRect = IRect();
    m_insets = FRect();
    m_lockPosition = m_lockDimensions = 0;
    // Both size modes are set because the thaw at the end copies the saved one back if the
    // component was frozen. Setting only m_sizeTo would let the old saved mode return.
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::Children;
    m_flippingFlags = 0;
    m_alphaTrans = 255;
    m_opacity = 255;
    m_pivotPointAnchored = 1;
    m_options = 0;
    // Only these five flags are brought to their defaults; the other bits of the shared flag word
    // keep their values.
    m_baseflags = static_cast<std::uint16_t>((m_baseflags & ~(ComponentFlag::TabStop | ComponentFlag::ClipChildren |
                                                              ComponentFlag::Sealed)) |
                                             ComponentFlag::BoxPick | ComponentFlag::ActorLocationIsCenter);
    thaw();
}

// --- Frame.

void UIScreenComponent::Update(UpdateFrame& frame)
{
    // The local transform must be current before the base class carries the update on with it.
    updateTransform(false);
    IClassNode::Update(frame);
}

AffineTransform2D UIScreenComponent::GetLocalTransform() const
{
    // The transform is a cache of the joint's four values.
    const_cast<UIScreenComponent*>(this)->updateTransform(false);
    return m_transform;
}

bool UIScreenComponent::onActiveTraversal(bool active)
{
    if (active && isVisible())
        setNeedsRedraw();
    const bool result = IClassNode::onActiveTraversal(active);
    // The runtime hears only of deactivation, and only after the base class has finished its own
    // traversal.
    if (!active)
        if (ISceneRuntime* rt = sceneRuntime())
            rt->onNodeDisabled(this);
    return result;
}

void UIScreenComponent::HandleChildMessage(NodeMessage& message)
{
    if (message.code == NodeMessageCode::ChildAdded || message.code == NodeMessageCode::ChildRemoved)
        invalidateLayout();
    IClassNode::HandleChildMessage(message);
}

void UIScreenComponent::BubbleNotification(SceneNotification& notification)
{
    // Works on a copy because a handler may add or remove children during the loop. ContainsChild
    // is tested first, so a child removed in the meantime is skipped before its pointer is used.
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children) {
        if (!ContainsChild(child) || !isBehaviorNode(child))
            continue;
        // Each behaviour sees this component as the origin. The former origin is put back so that
        // the next child and the base class get the notification as it came.
        ISceneGNode* before = notification.origin;
        notification.origin = this;
        child->BubbleNotification(notification);
        notification.origin = before;
    }
    IClassNode::BubbleNotification(notification);
}

void UIScreenComponent::addToParentBounds(UpdateFrame& frame)
{
    // An invisible component still adds to the parent's bounds while it accepts input.
    if (!isBoundsContributor() || !(isVisible() || isInputEnabled()))
        return;
    if (!m_bounds.isEmpty())
        frame.addBounds(m_bounds.moved(frame.transform.tx, frame.transform.ty));
}

void UIScreenComponent::getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const
{
    out = transform.mapRectBounds(rect);
}

// --- Drawing.

bool UIScreenComponent::Draw(DrawContext& context)
{
    // A fully transparent component reports that it drew nothing, and a pending freeze request
    // waits until it can be seen again.
    const std::int32_t opacity = m_opacity;
    if (opacity <= 0)
        return false;
    if (m_freezeState == 1) {
        drawFrozenImage(context);
        return true;
    }
    DrawContext mine(context);
    // Flips combine by exclusive or, so a component flipped horizontally (1) inside a parent
    // flipped the same way (1) gives 0 and its children appear unflipped.
    mine.flags ^= static_cast<std::uint32_t>(m_flippingFlags);
    mine.owner = this;
    // If no image can be made, control falls through to live drawing and the state stays 2, so the
    // next Draw tries again. The image is then drawn with the caller's context, since the flips
    // were already passed to the children when it was made.
    if (m_freezeState == 2 && makeFrozenImage(mine)) {
        drawFrozenImage(context);
        m_freezeState = 1;
        // Sizing is switched off while the image stands in for the children. The mode is saved so
        // that thaw can restore it.
        m_savedSizeTo = m_sizeTo;
        m_sizeTo = ComponentSizeTo::None;
        const ACanvas* image = frozenImage();
        TW_LOG(LogLevel::Debug, kLogCategory, kLogClass, kLogMethod,
               "Actor is Frozen  size=" << image->width() << " x " << image->height()
                                        << "  TotalBytes=" << std::int64_t(image->rowBytes()) * image->height());
        return true;
    }
    auto* artist = m_alphaTrans != 255 ? dynamic_cast<IArtistCommune*>(context.artist) : nullptr;
    // -1 means that the opacity was not touched and there is nothing to restore below.
    std::int32_t savedOpacity = -1;
    if (artist) {
        savedOpacity = artist->getOpacity();
        artist->setOpacity(opacity);
    }
    const IRect outer = context.artist ? context.artist->getClipRect() : IRect();
    bool draw = context.artist != nullptr;
    if (draw && hasComponentFlag(ComponentFlag::ClipChildren)) {
        // The screen rectangle is shifted into the target's coordinates and cut to the caller's
        // clip. With a rectangle of 10 to 110, an offset of -10 and an outer clip of 0 to 50, the
        // result on that axis is 0 to 50. An empty result skips the children.
        const IRect clip = m_screenRect.moved(context.offsetX, context.offsetY).intersected(outer);
        draw = !clip.isEmpty() && context.artist->setClipRect(clip);
    }
    if (draw)
        drawChildren(mine, nullptr);
    // Restored even when the children were skipped, because the caller goes on drawing with the
    // same artist.
    if (context.artist && hasComponentFlag(ComponentFlag::ClipChildren))
        context.artist->setClipRect(outer);
    if (savedOpacity >= 0)
        artist->setOpacity(savedOpacity);
    return true;
}

ACanvas* UIScreenComponent::frozenImage() const
{
    return m_frozenArtist ? m_frozenArtist->getCanvas() : nullptr;
}

// Renders the children into a new canvas of the component's size and keeps the artist that holds
// it. Returns false, with no image kept, if the artist, the size or the canvas does not serve. The
// old image is dropped first in either case.
bool UIScreenComponent::makeFrozenImage(DrawContext& context)
{
    m_frozenArtist.reset();
    // Partial pixels are rounded up, so a width of 100.2 needs 101. The product is tested in
    // double, where large sizes cannot overflow an integer, and a size that is not a number fails
    // the tests below.
    const double w = std::ceil(double(m_finalRect.width())), h = std::ceil(double(m_finalRect.height()));
    std::unique_ptr<IArtistCommune> artist;
    auto* outer = dynamic_cast<IArtistCommune*>(context.artist);
    if (outer && w >= 1.0 && h >= 1.0 && w * h <= double(kMaxFrozenPixels)) {
        const auto width = static_cast<std::int32_t>(w), height = static_cast<std::int32_t>(h);
        // The artist's own kind of canvas, so that its blitter takes the image.
        if (Tarnwick::ARendererManager* manager = outer->manager())
            manager->createArtist(PixelFormat::kPix32Alpha, RendererKind::All, artist);
        CountedPointer<ACanvas> canvas;
        if (artist && artist->makeCanvas(canvas, kFrozenEsfc, kFrozenEloc, width, height, PixelFormat::kPix32Alpha,
                                         kFrozenFurther) &&
            canvas && canvas->width() == width && canvas->height() == height) {
            canvas->setHasAlpha(true);
            canvas->setUpdateStrategy(std::make_unique<IFrameUpdateStrategy>());
            // The artist must keep the canvas alive from here: the local counted pointer ends with
            // this block, and frozenImage later asks the artist for it.
            artist->setCanvas(canvas.get());
        } else {
            artist.reset();
        }
    }
    if (!artist) {
        // Left live: there is no image to draw while frozen.
        if (!m_freezeWarned)
            TW_LOG(LogLevel::Warning, kLogCategory, kLogClass, kLogMethod,
                   "Actor cannot be Frozen  size=" << m_finalRect.width() << " x " << m_finalRect.height());
        // Draw retries a failed freeze each time, so this flag keeps the warning from filling the
        // log.
        m_freezeWarned = true;
        return false;
    }
    ACanvas* canvas = artist->getCanvas();
    const IRect all{0, 0, canvas->width(), canvas->height()};
    artist->setClipRect(all);
    // Filled through the blitter: clearing a canvas with alpha leaves it transparent.
    if (APrimitiveRendererBlitter* blitter = artist->getBlitter()) {
        blitter->beginDraw();
        blitter->fillRect(kFrozenFill, all);
        blitter->endDraw();
    } else {
        canvas->clear(kFrozenFill);
    }
    const AffineTransform2D world = m_cachedTransform;
    m_frozenTransformed = world.scalesOrRotates();
    {
        // Turned or scaled, the children are laid out untransformed for the image
        // and the image is drawn through the transform; else they draw where they are.
        const std::int32_t dx = m_frozenTransformed ? 0 : -m_screenRect.left;
        // Offsets move the component's corner to the image's origin. With the screen rectangle at
        // left 40 and top 30 they are -40 and -30, so a child at (50, 35) lands at (10, 5).
        const std::int32_t dy = m_frozenTransformed ? 0 : -m_screenRect.top;
        DrawContext inner(artist.get(), dx, dy);
        inner.owner = this;
        inner.flags = context.flags;
        inner.setClipRect(all);
        if (m_frozenTransformed) {
            UpdateFrame frame;
            // Moves the final rectangle's corner to the origin. The call below is made for the
            // layout it gives the children; the bounds it returns are not needed.
            frame.transform = AffineTransform2D::translation(-m_finalRect.left, -m_finalRect.top) * GetLocalTransform();
            FRect ignored;
            GetChildrenBounds(frame, ignored);
        }
        // The group clips its children to its clip rectangle, which is the image here.
        const IRect clip = m_clipRect;
        if (m_frozenTransformed)
            m_clipRect = all;
        artist->beginDraw();
        drawChildren(inner, nullptr);
        artist->endDraw();
        // The borrowed clip rectangle must be put back, since invalidate uses the same member for
        // the component's place on screen.
        m_clipRect = clip;
        // Lays the children out again with the real world transform. Without this second pass they
        // would keep the positions meant for the image.
        if (m_frozenTransformed) {
            UpdateFrame frame;
            frame.transform = world * GetLocalTransform();
            FRect ignored;
            GetChildrenBounds(frame, ignored);
        }
    }
    // The envelope holds the image's four corners on screen. drawFrozenImage uses the corners and
    // invalidate the bounds, so the bounds are updated only after the transform is applied.
    m_frozenEnvelope.reset();
    m_frozenEnvelope.setFromRect(m_finalRect);
    m_frozenEnvelope.transform(world);
    m_frozenEnvelope.updateBounds();
    // Handed over only once the image is complete, so frozenImage returns null after any earlier
    // failure.
    m_frozenArtist = std::move(artist);
    return true;
}

void UIScreenComponent::drawFrozenImage(DrawContext& context)
{
    ACanvas* image = frozenImage();
    auto* artist = dynamic_cast<IArtistCommune*>(context.artist);
    if (!image || !artist)
        return;
    std::int32_t savedOpacity = -1;
    // Opacity is applied to the finished image as a whole, not child by child, so overlapping
    // children do not show through one another.
    if (m_alphaTrans != 255) {
        savedOpacity = artist->getOpacity();
        artist->setOpacity(m_opacity);
    }
    // A turned or scaled image needs a textured quad through the envelope's corners; otherwise a
    // plain pixel copy will do.
    if (m_frozenTransformed) {
        if (APrimitiveRenderer2d* r2d = artist->get2dRenderer()) {
            TexturedVertex quad[4];
            for (int i = 0; i < 4; ++i) {
                const ImageEnvelope::Corner& c = m_frozenEnvelope.corner(i);
                quad[i] = {c.x + float(context.offsetX), c.y + float(context.offsetY), c.z, c.u, c.v, 1.0f};
            }
            r2d->beginDraw();
            r2d->drawTexturedQuad(quad, image, false);
            r2d->endDraw();
        }
    } else if (APrimitiveRendererBlitter* blitter = artist->getBlitter()) {
        const IRect dst = m_screenRect.moved(context.offsetX, context.offsetY);
        const IRect src{0, 0, image->width(), image->height()};
        blitter->beginDraw();
        // The target takes its size from the image and only its corner from the screen rectangle,
        // so the copy is one to one even where the size was rounded up.
        blitter->drawImage(IRect{dst.left, dst.top, dst.left + src.right, dst.top + src.bottom}, image, src);
        blitter->endDraw();
    }
    if (savedOpacity >= 0)
        artist->setOpacity(savedOpacity);
}

void UIScreenComponent::invalidate(DirtyList& dirty)
{
    DirtyList inner;
    inner.drawing = dirty.drawing && isVisible();
    // Opacities multiply down the tree: an incoming 0.5 and an alpha of 51 give 0.5 * 51 / 255 =
    // 0.1 for the children.
    inner.opacity = dirty.opacity;
    if (m_alphaTrans != 255)
        inner.opacity *= static_cast<float>(m_alphaTrans) / 255.0f;
    if (m_freezeState == 1) {
        // The image stands for the children; turned, it covers its envelope.
        if (m_frozenTransformed)
            m_screenRect = IRect::roundedOut(m_frozenEnvelope.bounds());
    } else if (isVisible()) {
        invalidateChildren(inner);
    }
    invalidateBounds(m_clipRect, inner);
    // The rectangles were gathered in a separate list so that this component's visibility and
    // opacity do not leak into the caller's; only the rectangles are passed back.
    dirty.rects.insert(dirty.rects.end(), inner.rects.begin(), inner.rects.end());
}

// --- Hit testing.

bool UIScreenComponent::HitTest(const HitPoint& query, HitTestResult& result)
{
    if (!isInputEnabled() || !isBoundsContributor())
        return false;
    // The children are hit as they are drawn: mirrored by the flipping flags.
    HitPoint point = query;
    point.flipFlags ^= static_cast<std::uint32_t>(m_flippingFlags);
    if (hasComponentFlag(ComponentFlag::ClipChildren) && !m_screenRect.contains(point.x, point.y))
        return false;
    // Goes from the last child to the first, and the first hit ends the search. The test with i--
    // also copes with an empty list without wrapping the unsigned index.
    for (std::size_t i = m_children.size(); i-- > 0;) {
        ISceneGNode* child = m_children[i];
        if (!child->isInputEnabled() || child == result.exclude)
            continue;
        if (child->HitTest(point, result)) {
            // A nested component has already made its claim before the call returns, so the
            // innermost one on the path is kept.
            if (!g_lastHitComponent)
                g_lastHitComponent = this;
            return true;
        }
    }
    // Bit 0 of the query's flags makes the component's own rectangle count even if BoxPick is off.
    const bool boxPick = (point.flags & 1) != 0 || hasComponentFlag(ComponentFlag::BoxPick);
    if (m_clipChildren && m_screenRect.contains(point.x, point.y) && boxPick) {
        result.hit = this;
        if (!g_lastHitComponent)
            g_lastHitComponent = this;
        return true;
    }
    return false;
}

// --- Events and commands.

ISceneGNode* UIScreenComponent::HandleEvent(IEvent* event)
{
    return routeEvent(event, true);
}

// Every enabled behaviour gets the event, even after another has handled it, and the script is
// offered it as well. The event climbs to the parent only if neither took it. A component without
// a parent ends the route and does not ask the script.
ISceneGNode* UIScreenComponent::routeEvent(IEvent* event, bool offerToScript)
{
    if (!isInputEnabled())
        return nullptr;
    bool handled = false;
    const std::vector<ISceneGNode*> children = m_children;
    for (ISceneGNode* child : children)
        if (ContainsChild(child) && isBehaviorNode(child) && child->isInputEnabled() && child->HandleEvent(event))
            handled = true;
    if (!m_parent)
        return handled ? this : nullptr;
    bool consumed = false;
    if (ISceneRuntime* rt = sceneRuntime(); rt && event && offerToScript)
        consumed = rt->dispatchScriptInput(this, event);
    if (!handled && !consumed)
        return m_parent->HandleEvent(event);
    return this;
}

std::int32_t UIScreenComponent::GetCursorType() const
{
    if (isInputEnabled())
        for (ISceneGNode* child : m_children)
            if (isBehaviorNode(child) && child->isInputEnabled())
                if (auto* behavior = queryPart<MBehavior>(child, QueryKind::Behavior))
                    if (const std::int32_t cursor = behavior->cursorQuery())
                        return cursor;
    return IClassNode::GetCursorType();
}

bool UIScreenComponent::setFocused(bool focused)
{
    // The query stands on the left of && so that each enabled behaviour is told of the focus
    // change even after one has refused. With no behaviours the answer is true.
    bool all = true;
    for (ISceneGNode* child : m_children)
        if (isBehaviorNode(child) && child->isInputEnabled())
            if (auto* behavior = queryPart<MBehavior>(child, QueryKind::Behavior))
                all = behavior->focusChangeQuery(focused) && all;
    return all;
}

bool UIScreenComponent::OnCommand(ToolCommand& command)
{
    // A behaviour or the script may delete this component while it takes the command.
    const std::uint32_t self = NodeHandles::handleOf(this);
    if (offerCommandToBehaviours(*this, command))
        return true;
    // The handle is looked up again because this may no longer exist; no member may be touched
    // until the check has passed.
    if (!NodeHandles::resolve(self))
        return false;
    static const NameAtom onCommand = NameAtomTable::intern("OnCommand");
    const IVariant answer =
        CallMethod(onCommand, {nodeValue(this), IVariant(command.getTarget()), nodeValue(command.sender)});
    // A script answer of boolean true stops the command here, and the function still returns
    // false. An answer of another type lets the command go on.
    if (!NodeHandles::resolve(self) || (answer.type() == IVariant::TBool && answer.toBool()))
        return false;
    // Climbs to the nearest screen component, which repeats the whole sequence with its own
    // behaviours and script, or to the scene file, whichever comes first.
    for (MGroup* a = m_parent; a; a = a->parent()) {
        const ISceneGNodeClassDescription* d = a->GetClassDescription();
        const std::int32_t category = d ? d->category() : -1;
        if (NodeCategory::isScreenCategory(category))
            if (auto* component = dynamic_cast<UIScreenComponent*>(a))
                return component->OnCommand(command);
        if (category == NodeCategory::File)
            if (auto* graph = dynamic_cast<ISceneGraph*>(a))
                return graph->HandleCommand(command);
    }
    return false;
}

// --- Showing, freezing, flags.

bool UIScreenComponent::show(bool visible)
{
    const bool was = isVisible();
    // The redraw is requested before the flags change, so a component about to be hidden is still
    // visible at that moment. Only hiding one that is already hidden skips it.
    if (was || visible)
        setNeedsRedraw();
    SetVisible(visible);
    SetInputEnabled(visible);
    invalidateLayout();
    return was;
}

void UIScreenComponent::freeze()
{
    // Only places the request. A component that is already frozen keeps its image; to refresh it,
    // thaw first and freeze again.
    if (m_freezeState != 1)
        m_freezeState = 2;
}

void UIScreenComponent::thaw()
{
    if (m_freezeState == 0)
        return;
    const bool wasFrozen = m_freezeState == 1;
    // The saved mode is valid only in state 1, because Draw stores it on freezing. Cancelling a
    // mere request must leave m_sizeTo alone.
    if (wasFrozen)
        m_sizeTo = m_savedSizeTo;
    m_frozenArtist.reset();
    m_frozenTransformed = false;
    m_freezeState = 0;
    markForRedraw();
    TW_LOG(LogLevel::Debug, kLogCategory, kLogClass, kLogMethod, "Actor has been Thawed");
}

void UIScreenComponent::changeComponentFlag(std::uint16_t bit, bool on, std::uint32_t propertyId)
{
    // Setting a flag to the value it has raises no property notice.
    if (hasComponentFlag(bit) == on)
        return;
    setBaseflag(bit, on);
    propertyChanged(propertyId);
}

void UIScreenComponent::setAlphaTrans(std::int32_t alpha)
{
    // Clamped before the comparison, so 300 counts as 255 and causes no redraw if the component is
    // already opaque.
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == m_alphaTrans)
        return;
    m_alphaTrans = alpha;
    m_opacity = alpha;
    markForRedraw();
    propertyChanged(PropId::AlphaTrans);
}

void UIScreenComponent::setBoxPick(bool on)
{
    changeComponentFlag(ComponentFlag::BoxPick, on, PropId::BoxPick);
}

void UIScreenComponent::setTabStop(bool on)
{
    changeComponentFlag(ComponentFlag::TabStop, on, PropId::TabStop);
}

void UIScreenComponent::setClipChildren(bool on)
{
    // The test is repeated from changeComponentFlag because the redraw and layout requests come
    // before the flag changes and should not be made for nothing.
    if (hasComponentFlag(ComponentFlag::ClipChildren) == on)
        return;
    markForRedraw();
    invalidateLayout();
    changeComponentFlag(ComponentFlag::ClipChildren, on, PropId::ClipChildren);
}

void UIScreenComponent::setSealed(bool on)
{
    changeComponentFlag(ComponentFlag::Sealed, on, PropId::Sealed);
}

void UIScreenComponent::setOption(std::uint32_t bit, bool on)
{
    // The centre option goes through its own setter; other bits are written straight to the flag
    // word, without a property notice.
    if (bit == ComponentFlag::ActorLocationIsCenter)
        setActorLocationIsCenter(on);
    else
        setBaseflag(static_cast<std::uint16_t>(bit), on);
}

void UIScreenComponent::setSize(float width, float height)
{
    setDims(width, height, false);
}

void UIScreenComponent::setRect(const IRect& rect)
{
    setRect(rect.asFloat(), false);
}

// --- Properties.

int UIScreenComponent::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = getJointProperty(d, values))
        return n;
    if (const int n = IClassNode::GetProperty(d, values, flags))
        return n;
    if (const int n = getComponentProperty(d, values))
        return n;
    return getSizeMoveProperty(d, values);
}

int UIScreenComponent::getComponentProperty(const PropertyDescriptor* d, PropertyValueList& values)
{
    switch (d ? d->id() : 0) {
    case PropId::SizeToChildren:
        return values.addOne(d, IVariant(m_sizeTo == ComponentSizeTo::Children));
    case PropId::AlphaTrans:
        return values.addOne(d, IVariant(m_alphaTrans));
    case PropId::FlippingFlags:
        return values.addOne(d, IVariant(m_flippingFlags));
    case PropId::BoxPick:
        return values.addOne(d, IVariant(hasComponentFlag(ComponentFlag::BoxPick)));
    case PropId::TabStop:
        return values.addOne(d, IVariant(hasComponentFlag(ComponentFlag::TabStop)));
    case PropId::ClipChildren:
        return values.addOne(d, IVariant(hasComponentFlag(ComponentFlag::ClipChildren)));
    case PropId::ActorLocationIsCenter:
        return values.addOne(d, IVariant(hasComponentFlag(ComponentFlag::ActorLocationIsCenter)));
    case PropId::Sealed:
        return values.addOne(d, IVariant(hasComponentFlag(ComponentFlag::Sealed)));
    case PropId::PivotPointAnchored:
        return values.addOne(d, IVariant(m_pivotPointAnchored));
    case PropId::SizeTo:
        return values.addOne(d, IVariant(m_sizeTo));
    default:
        return 0;
    }
}

// Returns how many entries were used and moves the cursor past them; 0 means that no part knew the
// property.
int UIScreenComponent::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    if (const int n = setJointProperty(cursor, end))
        return n;
    const std::uint32_t id = cursor->descriptor->id();
    // The group location properties are withheld from the base class so that the later parts get
    // to handle them.
    if (id != PropId::GroupLocation && id != PropId::GroupLocationX && id != PropId::GroupLocationY)
        if (const int n = IClassNode::SetProperty(cursor, end))
            return n;
    if (const int n = setComponentProperty(cursor, end))
        return n;
    return setSizeMoveProperty(cursor, end);
}

int UIScreenComponent::setComponentProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::SizeToChildren:
        setSizeToChildren(value.toBool());
        break;
    case PropId::AlphaTrans:
        setAlphaTrans(value.toInt());
        break;
    case PropId::FlippingFlags:
        setFlippingFlags(value.toInt());
        break;
    case PropId::BoxPick:
        setBoxPick(value.toBool());
        break;
    case PropId::TabStop:
        setTabStop(value.toBool());
        break;
    case PropId::ClipChildren:
        setClipChildren(value.toBool());
        break;
    case PropId::ActorLocationIsCenter:
        setActorLocationIsCenter(value.toBool());
        break;
    case PropId::Sealed:
        setSealed(value.toBool());
        break;
    case PropId::PivotPointAnchored:
        setPivotPointAnchored(value.toInt());
        break;
    case PropId::SizeTo:
        setSizeTo(value.toInt());
        break;
    case PropId::Dims: {
        // Dims takes two neighbouring entries, width then height. With only one left, nothing is
        // changed and the cursor stays put.
        if (std::distance(cursor, end) < 2)
            return 0;
        const float w = value.toFloat();
        // Both numbers are read before the cursor moves, since the entries are reached through it.
        const float h = (cursor + 1)->value.toFloat();
        cursor += 2;
        setDims(w, h, true);
        return 2;
    }
    case PropId::DimsWidth:
        // The other dimension comes from the world rectangle: a width of 200 set on a 100 by 50
        // component gives 200 by 50.
        setDims(value.toFloat(), m_worldRect.height(), true);
        break;
    case PropId::DimsHeight:
        setDims(m_worldRect.width(), value.toFloat(), true);
        break;
    default:
        return 0;
    }
    // Shared by the single-entry cases. The entry counts as used even if the setter found the
    // value unchanged.
    ++cursor;
    return 1;
}

bool UIScreenComponent::GetPropertiesByName(VDictionary& values, bool all)
{
    // The component's own properties are gathered first, but the returned result is the base
    // class's alone.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return IClassNode::GetPropertiesByName(values, all);
}

bool UIScreenComponent::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return IClassNode::SetPropertiesByName(values);
}

} // namespace TW
