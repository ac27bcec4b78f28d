#pragma once
// What the scene graph needs of the renderer: the frame record passed down while
// a frame is updated, the dirty list, the drawing context with the artist it draws
// through, and hit-test records. Rectangles and the 2-D transform are the
// foundation's; the graphics library's artist and images implement the
// interfaces declared here.
#include "foundation/AffineTransform2D.h"
#include "foundation/CountedBody.h"
#include "foundation/Geometry.h"

#include <cstdint>
#include <vector>

namespace TW {

class ISceneGNode;
class ISceneFile;

// The rectangles to repaint, collected while a frame is invalidated, with the
// drawing flag and opacity of the subtree being walked.
struct DirtyList {
    std::vector<IRect> rects;
    bool drawing = true;
    float opacity = 1.0f; // 0 to 1

    // Empty rectangles carry nothing to repaint and are not kept.
    void add(const IRect& r)
    {
        if (!r.isEmpty())
            rects.push_back(r);
    }
};

// The record passed down by Update, updateBounds and addToParentBounds.
struct UpdateFrame {
    AffineTransform2D transform;
    float originX = 0.0f;
    float originY = 0.0f;
    // The union of the bounds added by the nodes below, in window coordinates.
    FRect bounds;
    bool drawing = false;
    float opacity = 1.0f;
    // Mirroring asked of the visuals below: bit 0 horizontal, bit 1 vertical.
    std::uint32_t flipFlags = 0;
    // A pass that visuals sized to their enclosing component do not skip.
    bool force = false;
    // The scene's list of nodes to size to their parents after the update; may be null.
    std::vector<ISceneGNode*>* sizeToParentQueue = nullptr;
    // Set for the frame of a scene graph.
    ISceneFile* graph = nullptr;
    double sceneTime = 0.0;
    double simulationStep = 0.0;

    // The frame of one scene graph: its scene time and simulation step.
    static UpdateFrame forSceneGraph(ISceneFile* graph);

    void addBounds(const FRect& r) { bounds = bounds.united(r); }
    void queueSizeToParent(ISceneGNode* node)
    {
        if (sizeToParentQueue)
            sizeToParentQueue->push_back(node);
    }
};

// An image that can be the drawing source of an artist. The graphics library's
// images derive from it; the scene graph only holds references.
class ISceneImage : public CountedBody {};

// Which image, at which offset, is the current drawing source of an artist.
// Copying adds a reference to the image; the empty state is inactive at (0, 0).
struct ArtistImageState {
    ArtistImageState() = default;
    // Active exactly when an image is given.
    ArtistImageState(CountedPointer<ISceneImage> image, std::int32_t x, std::int32_t y, std::uint8_t option1 = 0,
                     std::uint8_t option2 = 0)
        : active(image != nullptr), x(x), y(y), option1(option1), option2(option2), image(std::move(image))
    {
    }

    bool active = false;
    // Where the image's top-left corner lies in the target's coordinates.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Passed through to the renderers unchanged.
    std::uint8_t option1 = 0;
    std::uint8_t option2 = 0;
    CountedPointer<ISceneImage> image;
};

// The drawing context of one canvas, as far as the scene graph walks it. The
// graphics library's IArtistCommune implements it; nodes that draw reach the
// renderers through that class.
class ISceneArtist {
public:
    virtual ~ISceneArtist() = default;
    // Clamped to the canvas; true when something is left to draw.
    virtual bool setClipRect(const IRect& rect) = 0;
    virtual IRect getClipRect() const = 0;
    virtual const ArtistImageState& getImageState() const = 0;
    // The previous image, without a reference (valid while someone else holds it).
    virtual ISceneImage* setImageState(const ArtistImageState& state) = 0;
};

// The record handed to every node's Draw. A context made from an artist starts
// with empty image states. A copy takes the owner, artist, flags, offsets and the
// current image state, and notes the artist's image state at the time of the
// copy; whatever the copy pushes, the artist gets that state back when the copy
// ends, so a subtree cannot leave its image state behind.
class DrawContext {
public:
    explicit DrawContext(ISceneArtist* artist, std::int32_t offsetX = 0, std::int32_t offsetY = 0)
        : artist(artist), offsetX(offsetX), offsetY(offsetY)
    {
    }
    DrawContext(const DrawContext& other);
    DrawContext& operator=(const DrawContext&) = delete;
    ~DrawContext();

    // The artist's clip; true when something is left to draw (false without an artist).
    bool setClipRect(const IRect& rect);
    // Makes the state current in the artist for this context and what is drawn
    // through it; the first push notes the artist's state to give back.
    void pushImageState(const ArtistImageState& state);
    const ArtistImageState& currentImageState() const { return m_current; }
    const ArtistImageState& savedImageState() const { return m_saved; }

    // The node whose subtree is drawn (null at the root).
    ISceneGNode* owner = nullptr;
    ISceneArtist* artist;
    // Bits that screen components toggle for their subtree: their flipping
    // flags (bit 0 mirrors horizontally, bit 1 vertically).
    std::uint32_t flags = 0;
    // Added to a node's bounds to get device coordinates.
    std::int32_t offsetX;
    std::int32_t offsetY;

private:
    ArtistImageState m_current;
    ArtistImageState m_saved;
    bool m_restore = false;
};

struct HitPoint {
    float x = 0.0f;
    float y = 0.0f;
    // Bit 0: only the bounds count (shapes skip their finer tests).
    std::uint32_t flags = 0;
    // The mirroring of the subtree, as DrawContext::flags has it while drawing.
    std::uint32_t flipFlags = 0;
};

struct HitTestResult {
    // Skipped by the test (the node being dragged, for example).
    ISceneGNode* exclude = nullptr;
    ISceneGNode* hit = nullptr;
};

} // namespace TW
