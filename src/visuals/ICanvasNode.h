#pragma once
// A group whose children are drawn into an offscreen canvas of its own, redrawn
// only when they changed (or every frame with "Optimize" off), and whose image is
// then copied to the screen, stretched through an envelope when the node is
// turned or scaled, or used as a mask for what its parent draws after it.
#include "graphics/IArtistCommune.h"
#include "scenegraph/MGroup.h"
#include "visuals/ImageEnvelope.h"

#include <cstdint>
#include <memory>

namespace TW {

class ISceneGraphCommands;

// Display flags, in the node's class flags word.
namespace CanvasFlag {
inline constexpr std::uint16_t MaskInvert = 0x01;
inline constexpr std::uint16_t MaskShow = 0x02;
inline constexpr std::uint16_t ContentsStatic = 0x04;
inline constexpr std::uint16_t BGFillEnable = 0x08;
inline constexpr std::uint16_t ExtendMaskOpaque = 0x10;
inline constexpr std::uint16_t UpdateContentsOnly = 0x20;
inline constexpr std::uint16_t OptimizeOff = 0x40;
} // namespace CanvasFlag

namespace CanvasFormat {
inline constexpr std::uint32_t Format32Alpha = 0x90018; // up to here every canvas is of format 17
inline constexpr std::uint32_t PixelFormatByte = 0x90020; // from here: the "pixelFormat" byte
} // namespace CanvasFormat

class ICanvasNode : public MGroup {
public:
    // Larger canvases are not made: a node asking for one stays without.
    static constexpr std::int64_t kMaxPixels = std::int64_t(1) << 26;

    explicit ICanvasNode(const char* name = nullptr);
    // The settings only: no artist, no canvas, no children.
    ICanvasNode(const ICanvasNode& other);
    ~ICanvasNode() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool updateBounds(UpdateFrame& frame) override;
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void HandleChildMessage(NodeMessage& message) override;
    void addToParentBounds(UpdateFrame& frame) override;
    bool tracksDirtyArea() const override { return true; }
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    void invalidateLayout() override;

    std::int32_t getWidth() const { return m_width; }
    std::int32_t getHeight() const { return m_height; }
    void setDims(std::int32_t width, std::int32_t height);

    // The children are drawn again at the next Draw.
    void update();
    void resize(std::int32_t width, std::int32_t height);
    // Renderers 0 means all three kinds; unforced, equal values change nothing.
    void setCanvasFormat(std::int32_t width, std::int32_t height, bool force, std::int32_t pixelFormat,
                         std::int32_t esfc, std::int32_t eloc, std::int32_t renderers);
    void setLocation(float x, float y);
    void setContentsStatic(bool on);
    void setBGFillEnable(bool on);
    void setBGFillColor(std::uint32_t colour);
    void setPixelFormat(std::int32_t code);
    void setIsMask(bool on);
    void setMaskInvert(bool on) { setDisplayFlag(CanvasFlag::MaskInvert, on); }
    void setExtendMaskOpaque(bool on) { setDisplayFlag(CanvasFlag::ExtendMaskOpaque, on); }
    void setMaskShow(bool on) { setDisplayFlag(CanvasFlag::MaskShow, on); }
    void setOptimize(bool on) { setDisplayFlag(CanvasFlag::OptimizeOff, !on); }
    void setUpdateContentsOnly(bool on) { setDisplayFlag(CanvasFlag::UpdateContentsOnly, on); }
    void clearCanvas();
    // Cuts the source rectangle (clipped to the canvas) into a new canvas node
    // of w x h (0: the clipped rectangle's size) named "ExtractImg", added at the
    // end of parent (null: this canvas's parent) through the commands. With a
    // size given, the clipped part keeps its place in the source rectangle and
    // the rest stays clear. False, and no node, for an empty rectangle or when
    // the new node gets no canvas.
    bool extractImage(const IRect& source, std::int32_t w, std::int32_t h, ISceneGraphCommands& commands, bool flip,
                      MGroup* parent = nullptr);

    ACanvas* canvas() const { return m_canvas.get(); }
    IArtistCommune* artist() const { return m_artist.get(); }
    bool hasDisplayFlag(std::uint16_t bit) const { return (m_baseflags & bit) != 0; }
    std::uint32_t fillColour() const { return m_fillColour; }
    std::int32_t pixelFormat() const { return m_pixelFormat; }
    bool isMask() const { return m_maskFlag; }
    bool contentsDrawn() const { return m_contentsDrawn; }
    bool needsUpdate() const { return m_needsUpdate; }
    bool warped() const { return m_warped; }
    const IRect& screenRect() const { return m_screenRect; }
    const ImageEnvelope& envelope() const { return m_envelope; }
    const FloatPoint& location() const { return m_location; }
    // The canvas rectangle: width x height centred on the location plus the group location.
    FRect canvasRect() const;

private:
    void createArtist(std::int32_t width, std::int32_t height, std::int32_t pixelFormat, std::int32_t renderers,
                      std::int32_t esfc, std::int32_t eloc);
    void setCanvas(ACanvas* canvas);
    void sizeChanged();
    void setDisplayFlag(std::uint16_t bit, bool on);
    void markForRedraw()
    {
        if (isVisible())
            setNeedsRedraw();
    }

    std::unique_ptr<IArtistCommune> m_artist;
    CountedPointer<ACanvas> m_canvas;
    std::int32_t m_width = 100;
    std::int32_t m_height = 100;
    std::int32_t m_eloc = 2;
    std::int32_t m_pixelFormat = PixelFormat::kPix32Alpha;
    std::int32_t m_esfc = 1;
    std::int32_t m_renderers = RendererKind::All;
    std::uint32_t m_fillColour = 0;
    bool m_maskFlag = false;
    bool m_contentsDrawn = false;
    bool m_warped = false;
    ImageEnvelope m_envelope;
    std::int32_t m_scrollX = 0;
    std::int32_t m_scrollY = 0;
    bool m_needsUpdate = false;
    IRect m_screenRect;
    FloatPoint m_location{0.0f, 0.0f};
};

ISceneGNode* makeCanvasNode();

} // namespace TW
