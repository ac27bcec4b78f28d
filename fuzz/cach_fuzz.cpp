// Reads arbitrary bytes as a cached image file; a file that is taken has every
// row decoded and is drawn, whole and stretched, onto a small canvas. Bad input
// may only end in IException.
#include "foundation/IException.h"
#include "graphics/RleRowCodec.h"
#include "graphics/SoftwareBlitters.h"
#include "graphics/TWImage.h"
#include "support/GraphicsDoubles.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace TW;

// The bytes pass through up to three readers of the same pixels: the row codec, a single-pixel
// lookup and the software blitters. Their results are not compared with anything, so a fault shows
// only as a crash, a sanitizer report or an escaping exception. Only the load sits inside the try:
// an IException thrown by a later step is not caught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = makeCounted<TWImage>();
    try {
        image->readFrom(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const IException&) {
        return 0;
    }
    if (!image->getData() || image->width() > 4096)
        return 0;
    if (image->rleCoded()) {
        RleRowCodec codec(image->getData(), image->getDataEnd(), image->width(), image->height(),
                          image->pixelFormat() == PixelFormat::kPixRLEAlpha8);
        std::vector<std::uint32_t> row(std::size_t(image->width()));
        const std::uint32_t* colours = IPalette::getDefault()->colours();
        // The codec takes no row number and keeps its own place, so y only counts the calls.
        for (std::int32_t y = 0; y < image->height(); ++y)
            codec.decodeRowToColors(colours, row.data(), true);
    }
    std::uint32_t colour = 0;
    (void)image->getPixelAt(image->width() - 1, image->height() - 1, &colour);
    for (std::int32_t format : {PixelFormat::kPix32Alpha, PixelFormat::kPixPalette8}) {
        auto canvas = makeCounted<TWTest::TestCanvas>();
        canvas->allocate(16, 16, format);
        auto blitter = createSoftwareBlitter(format);
        blitter->attachTarget(canvas.get());
        const IRect whole{0, 0, image->width(), image->height()};
        // One value sets the fill modes and the flip together, giving three passes per format, not
        // every combination.
        for (std::int32_t mode : {0, 1, 2}) {
            blitter->horizontalFillMode = blitter->verticalFillMode = mode;
            blitter->flipFlags = mode;
            // The target starts at (-3, -2), outside the 16 by 16 canvas, so drawing has to clip.
            if (image->rleCoded())
                blitter->drawCompressedImage({-3, -2, 13, 11}, image.get(), whole);
            else
                blitter->drawImage({-3, -2, 13, 11}, image.get(), whole);
        }
    }
    return 0;
}
