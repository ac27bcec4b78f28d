#pragma once
// The drawing context of one canvas: at most one current renderer of each kind
// (blitter, text, 2D), the logical (window) and device (viewport) rectangles with
// the transforms between them, the clip, the opacity and the image state. Every
// change is forwarded to all its renderers, the last added first, so that a node
// can draw through whichever renderer it needs without setting state twice.
#include "foundation/AffineTransform2D.h"
#include "foundation/Assert.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/ARendererManager.h"

#include <vector>

namespace TW {

class IArtistCommune : public ISceneArtist {
public:
    // Made by the renderer managers, which add their renderers before any canvas.
    IArtistCommune(std::int32_t pixelFormat, CountedPointer<Tarnwick::ARendererManager> manager);
    // Detaches the canvas from every renderer.
    ~IArtistCommune() override;
    IArtistCommune(const IArtistCommune&) = delete;
    IArtistCommune& operator=(const IArtistCommune&) = delete;

    // A canvas of the artist's pixel format from the manager, with a fresh
    // dirty-rectangle strategy; false when the manager makes none.
    virtual bool createOwnCanvas(std::int32_t width, std::int32_t height, std::int32_t esfc, std::int32_t eloc);
    virtual void setCanvas(ACanvas* canvas);
    virtual ACanvas* getCanvas() const { return m_canvas.get(); }
    virtual IRect getViewportRect() const { return m_viewportRect; }
    virtual bool setViewportRect(const IRect& rect);
    virtual IRect getWindowRect() const { return m_windowRect; }
    virtual void setWindowRect(const IRect& rect);
    virtual void setRenderers(const std::vector<CountedPointer<APrimitiveRenderer>>& renderers);
    virtual APrimitiveRendererBlitter* getBlitter() const { return m_blitter; }
    virtual APrimitiveRendererFont* getFontRenderer() const { return m_fontRenderer; }
    virtual APrimitiveRenderer2d* get2dRenderer() const { return m_renderer2d; }
    // False when the renderer is in the list already. The renderer becomes the
    // current one of its kind; it is not given the canvas, clip or opacity here.
    virtual bool addRenderer(APrimitiveRenderer* renderer);
    virtual bool removeRenderer(APrimitiveRenderer* renderer);
    virtual void beginFrame();
    virtual void endFrame();
    virtual void beginDraw();
    virtual void endDraw();
    virtual bool supportsOperation(std::int32_t) const { return true; }
    // Clamped to the canvas and cached: an unchanged clip reaches no renderer and
    // answers true. Without a canvas the clip is empty and the answer false.
    bool setClipRect(const IRect& rect) override;
    IRect getClipRect() const override { return m_clip; }
    virtual void setViewportClip(const IRect& rect) { m_viewportClip = rect; }
    virtual IRect getViewportClip() const { return m_viewportClip; }
    ISceneImage* setImageState(const ArtistImageState& state) override;
    virtual IImageBase* getImage() const { return imageOf(m_imageState); }
    const ArtistImageState& getImageState() const override { return m_imageState; }
    // Switches every renderer's image on or off, leaving the artist's own state;
    // answers the artist's own active flag.
    virtual bool enableImageState(bool on);
    virtual std::int32_t getOpacity() const { return m_opacity; }
    virtual void setOpacity(std::int32_t opacity);
    // The manager's canvas; true when one came back.
    virtual bool makeCanvas(CountedPointer<ACanvas>& out, std::int32_t esfc, std::int32_t eloc, std::int32_t width,
                            std::int32_t height, std::int32_t pixelFormat, std::int32_t further);

    std::int32_t pixelFormat() const { return m_pixelFormat; }
    const AffineTransform2D& windowToViewport() const { return m_windowToViewport; }
    const AffineTransform2D& viewportToWindow() const { return m_viewportToWindow; }
    Tarnwick::ARendererManager* manager() const { return m_manager.get(); }
    const std::vector<CountedPointer<APrimitiveRenderer>>& renderers() const { return m_renderers; }

private:
    void recomputeTransforms();
    // The last added first. By index: a visited renderer that changed the list
    // would not leave the walk past its end.
    template <class Visit>
    void forEachRenderer(Visit visit) const
    {
        for (std::size_t i = m_renderers.size(); i-- > 0;)
            if (i < m_renderers.size())
                visit(*m_renderers[i]);
    }

    CountedPointer<ACanvas> m_canvas;
    std::int32_t m_pixelFormat;
    IRect m_clip;
    IRect m_viewportClip;
    std::int32_t m_opacity = 255;
    ArtistImageState m_imageState;
    std::vector<CountedPointer<APrimitiveRenderer>> m_renderers;
    IRect m_windowRect;
    IRect m_viewportRect;
    AffineTransform2D m_windowToViewport;
    AffineTransform2D m_viewportToWindow;
    APrimitiveRendererBlitter* m_blitter = nullptr;
    APrimitiveRendererFont* m_fontRenderer = nullptr;
    APrimitiveRenderer2d* m_renderer2d = nullptr;
    CountedPointer<Tarnwick::ARendererManager> m_manager;
};

// The artist a node draws through: every artist of the program is an IArtistCommune.
inline IArtistCommune* artistOf(const DrawContext& context)
{
    TW_ASSERT(!context.artist || dynamic_cast<IArtistCommune*>(context.artist));
    return static_cast<IArtistCommune*>(context.artist);
}

} // namespace TW
