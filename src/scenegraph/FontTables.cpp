/*
 * Supplies the default answers for font and style lookups of a record file, and the check that a
 * stored count can fit in the bytes left. The defaults are shared constants, so the returned
 * references stay valid after the call.
 */
#include "scenegraph/FontTables.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/NodeRecordFile.h"

namespace TW {

namespace {

const FontDesc& defaultFontDesc()
{
    static const FontDesc font;
    return font;
}

const FontStyle& defaultFontStyle()
{
    static const FontStyle style;
    return style;
}

} // namespace

const FontDesc& INodeRecordFile::fontAt(std::int32_t) const
{
    return defaultFontDesc();
}

const FontStyle& INodeRecordFile::styleAt(std::int32_t) const
{
    return defaultFontStyle();
}

void checkStoredCount(Storage& storage, std::uint64_t count, std::uint64_t minBytesEach, const char* what)
{
    const std::uint64_t size = storage.size();
    const std::uint64_t position = storage.position();
    if (position > size || minBytesEach == 0)
        return;
    // Divides instead of multiplying, so a huge count cannot overflow: with 100 bytes left and 8
    // per record, 12 passes and 13 throws.
    if (count > (size - position) / minBytesEach)
        throw IException(AssetError::CorruptFile,
                         formatString(128, "%s: a count of %llu needs more than the %llu bytes left", what,
                                      static_cast<unsigned long long>(count),
                                      static_cast<unsigned long long>(size - position)));
}

} // namespace TW
