// Reads arbitrary bytes as a palette file. Bad input may only end in IException,
// and then the palette is as it was.
#include "foundation/IException.h"
#include "graphics/IPalette.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    IPalette palette;
    try {
        palette.readFrom(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const IException&) {
        if (palette.entry(1) != IPalette().entry(1) || palette.count() != 256)
            std::abort();
        return 0;
    }
    if (palette.count() < 0 || palette.count() > 256)
        std::abort();
    return 0;
}
