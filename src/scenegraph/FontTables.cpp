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
    if (count > (size - position) / minBytesEach)
        throw IException(AssetError::CorruptFile,
                         formatString(128, "%s: a count of %llu needs more than the %llu bytes left", what,
                                      static_cast<unsigned long long>(count),
                                      static_cast<unsigned long long>(size - position)));
}

Colour storedColour(std::uint32_t stored, std::uint32_t version)
{
    Colour c = stored;
    if (version < FontFormat::ColourOrder)
        c = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
    if (version == 0)
        c = withAlpha(c, 255);
    else if (version < FontFormat::AlphaStored)
        c = withAlpha(c, colourAlpha(c) == 0 ? 255 : 0);
    return c;
}

Colour readColor(Storage& storage, std::uint32_t version)
{
    return storedColour(storage.readCompactUInt(), version);
}

void writeFontDescriptor(Storage& storage, const FontDesc& font)
{
    storage << font.face;
    storage << static_cast<short>(font.pointSize);
    storage.writeCompactInt(font.leading);
    storage.writeByte(static_cast<char>(font.flags));
    storage << font.angle;
}

void readFontDescriptor(Storage& storage, std::uint32_t version, FontDesc& font)
{
    TWString face;
    storage >> face;
    font.setFace(face);
    short pointSize = 0;
    storage >> pointSize;
    font.setPointSize(pointSize);
    if (version == 0 || version >= FontFormat::Leading)
        font.leading = storage.readCompactInt();
    font.flags = static_cast<std::uint8_t>(storage.readByte());
    float angle = 0.0f;
    storage >> angle;
    font.setAngle(angle);
}

void writeTextStyle(Storage& storage, const FontStyle& style)
{
    storage.writeCompactUInt(style.textColour);
    storage.writeCompactUInt(style.backgroundColour);
    storage.writeByte(static_cast<char>(style.transparent ? 1 : 0));
    storage.writeByte(static_cast<char>(style.horzAlignment));
    storage.writeByte(static_cast<char>(style.vertAlignment));
}

void readTextStyle(Storage& storage, std::uint32_t version, FontStyle& style)
{
    style.textColour = readColor(storage, version);
    style.backgroundColour = readColor(storage, version);
    style.transparent = storage.readByte() != 0;
    style.horzAlignment = static_cast<std::uint8_t>(storage.readByte());
    style.vertAlignment = static_cast<std::uint8_t>(storage.readByte());
}

} // namespace TW
