#include "scenegraph/FontTables.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/NodeRecordFile.h"

namespace TW {

void throwBadDescriptorId(const char* table, std::int32_t id, std::size_t size)
{
    throw IException(AssetError::CorruptFile,
                     formatString(96, "%s id %d names no entry (table of %zu)", table, id, size));
}

const FontDesc& INodeRecordFile::fontAt(std::int32_t id) const
{
    throwBadDescriptorId("font", id, 0);
}

const FontStyle& INodeRecordFile::styleAt(std::int32_t id) const
{
    throwBadDescriptorId("style", id, 0);
}

Colour storedColour(std::uint32_t stored, std::uint32_t formatVersion)
{
    Colour c = stored;
    if (formatVersion < FontFormat::ColourOrder)
        c = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
    if (formatVersion == 0)
        c = withAlpha(c, 255);
    else if (formatVersion < FontFormat::AlphaStored)
        c = withAlpha(c, colourAlpha(c) == 0 ? 255 : 0);
    return c;
}

FontDesc readFontDesc(Storage& storage, std::uint32_t formatVersion)
{
    FontDesc font;
    storage >> font.face;
    short pointSize = 0;
    storage >> pointSize;
    font.pointSize = pointSize;
    if (formatVersion == 0 || formatVersion > FontFormat::LastWithoutLeading)
        font.leading = storage.readCompactInt();
    font.effects = static_cast<std::uint8_t>(storage.readByte());
    storage >> font.angle;
    return font;
}

void writeFontDesc(Storage& storage, const FontDesc& font)
{
    storage << font.face;
    storage << static_cast<short>(font.pointSize);
    storage.writeCompactInt(font.leading);
    storage.writeByte(static_cast<char>(font.effects));
    storage << font.angle;
}

FontStyle readFontStyle(Storage& storage, std::uint32_t formatVersion)
{
    FontStyle style;
    style.textColour = storedColour(storage.readCompactUInt(), formatVersion);
    style.backgroundColour = storedColour(storage.readCompactUInt(), formatVersion);
    style.transparent = static_cast<std::uint8_t>(storage.readByte());
    style.horzAlignment = static_cast<std::uint8_t>(storage.readByte());
    style.vertAlignment = static_cast<std::uint8_t>(storage.readByte());
    return style;
}

void writeFontStyle(Storage& storage, const FontStyle& style)
{
    storage.writeCompactUInt(style.textColour);
    storage.writeCompactUInt(style.backgroundColour);
    storage.writeByte(static_cast<char>(style.transparent));
    storage.writeByte(static_cast<char>(style.horzAlignment));
    storage.writeByte(static_cast<char>(style.vertAlignment));
}

} // namespace TW
