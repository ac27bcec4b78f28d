#pragma once
// An image that renderers draw into. A canvas owns the frame update strategy set
// on it and tells its listeners ("CanvasUpdate") when its content was updated.
// The back-ends' canvases (Skia bitmaps, DIB sections) derive from it.
#include "foundation/MNotificationSender.h"
#include "graphics/IImageBase.h"

#include <memory>

namespace TW {

class AUpdateStrategy;

class ACanvas : public IImageBase, public MNotificationSender {
public:
    ACanvas();
    ~ACanvas() override;

    virtual void clear(std::uint32_t colour) = 0;
    // A device context for the GDI-style back-ends, or null.
    virtual void* beginGdi() { return nullptr; }
    virtual void endGdi() { }
    virtual std::uint32_t getPixel(std::int32_t x, std::int32_t y) = 0;
    virtual void setPalette(const CountedPointer<IPalette>& palette) = 0;
    // The whole canvas, or the rectangle where the format can take one.
    virtual bool saveToFile(const TWString&, const IRect* = nullptr) { return false; }
    // A new canvas of the same kind; a width or height of 0 takes this one's.
    virtual CountedPointer<ACanvas> createCompatible(std::int32_t width, std::int32_t height) = 0;

    // Installs the strategy (the canvas owns it) and hands back the previous one
    // for the caller to delete; null, and nothing changes, when the same strategy
    // is set again.
    std::unique_ptr<AUpdateStrategy> setUpdateStrategy(std::unique_ptr<AUpdateStrategy> strategy);
    AUpdateStrategy* updateStrategy() const { return m_updateStrategy.get(); }
    // "CanvasUpdate" to the listeners, with the canvas as the sender.
    void notifyUpdate();

private:
    std::unique_ptr<AUpdateStrategy> m_updateStrategy;
};

} // namespace TW
