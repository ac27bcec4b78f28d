// Reads arbitrary bytes as a colour lookup-table file. Bad input may only end in
// IException; a table that is read answers lookups inside its arrays.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "graphics/IPalette.h"

#include <cstdint>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PaletteLookupTable table;
    MemStorage in(std::string(reinterpret_cast<const char*>(data), size), false);
    try {
        table.read(in);
    } catch (const IException&) {
        return 0;
    }
    (void)table.nearestIndex(0xFFFFFFFFu);
    return 0;
}
