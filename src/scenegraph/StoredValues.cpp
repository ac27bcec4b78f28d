/*
 * Writes small value types to a Storage and reads them back field by field. Nothing in the stream
 * marks where a field begins, so each reader has to take exactly the fields, widths and order its
 * writer used, or everything after it is misread. Lists put a count in front, which is checked
 * before memory is set aside for it. The writers know only the current form; differences between
 * format versions are settled in the colour and font readers.
 */
#include "scenegraph/StoredValues.h"

#include "foundation/Storage.h"
#include "scenegraph/NodeRecordFile.h"

namespace TW {

void writeSize(Storage& storage, const IntSize& size)
{
    storage.writeCompactInt(size.width);
    storage.writeCompactInt(size.height);
}

void readSize(Storage& storage, IntSize& size)
{
    size.width = storage.readCompactInt();
    size.height = storage.readCompactInt();
}

void writePoint(Storage& storage, const FloatPoint& point)
{
    storage << point.x << point.y;
}

void readPoint(Storage& storage, FloatPoint& point)
{
    storage >> point.x >> point.y;
}

void writeRect(Storage& storage, const FRect& rect)
{
    storage << rect.left << rect.top << rect.right << rect.bottom;
}

void readRect(Storage& storage, FRect& rect)
{
    storage >> rect.left >> rect.top >> rect.right >> rect.bottom;
}

void writePolygonPoints(Storage& storage, const std::vector<FloatPoint>& points)
{
    storage.writeCompactUInt(static_cast<std::uint32_t>(points.size()));
    for (const FloatPoint& p : points)
        writePoint(storage, p);
}

void readPolygonPoints(Storage& storage, std::vector<FloatPoint>& points)
{
    points.clear();
    const std::uint32_t n = storage.readCompactUInt();
    // Eight bytes is one point, two floats of four. The check has to come before reserve, or a
    // corrupt count could ask for a huge allocation.
    checkStoredCount(storage, n, 8, "geopoly");
    points.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        FloatPoint p;
        readPoint(storage, p);
        points.push_back(p);
    }
}

void writeFloatArray(Storage& storage, const std::vector<float>& values)
{
    storage.writeCompactUInt(static_cast<std::uint32_t>(values.size()));
    for (float v : values)
        storage << v;
}

void readFloatArray(Storage& storage, std::vector<float>& values)
{
    const std::uint32_t n = storage.readCompactUInt();
    // Checked before resize for the same reason as in readPolygonPoints; here the old contents are
    // still in place at this point.
    checkStoredCount(storage, n, 4, "float array");
    values.resize(n);
    for (float& v : values)
        storage >> v;
}

bool floatArraysDiffer(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return true;
    // Exact comparison without tolerance: 0.0 and -0.0 count as equal, while a NaN differs even
    // from itself.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return true;
    return false;
}

void readIntRect(Storage& storage, IRect& rect)
{
    rect.left = storage.readCompactInt();
    rect.top = storage.readCompactInt();
    rect.right = storage.readCompactInt();
    rect.bottom = storage.readCompactInt();
}

void writeColor(Storage& storage, Colour colour)
{
    storage.writeCompactUInt(colour);
}

Colour storedColour(std::uint32_t stored, std::uint32_t version)
{
    Colour c = stored;
    // Swaps the lowest byte with the third and keeps the other two: 0x80112233 becomes 0x80332211.
    if (version < FontFormat::ColourOrder)
        c = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
    // Version 0 must be tested first, because it is also below AlphaStored. In the versions
    // between, a zero alpha byte becomes 255 and any other value becomes 0.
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
    // Written unconditionally, so the file's version must be one for which readFontDescriptor
    // expects a leading.
    storage.writeCompactInt(font.leading);
    storage.writeByte(static_cast<char>(font.flags));
    storage << font.angle;
}

void readFontDescriptor(Storage& storage, std::uint32_t version, FontDesc& font)
{
    TWString face;
    storage >> face;
    // Face, size and angle go through their setters, which look after the key; leading and flags
    // are assigned directly.
    font.setFace(face);
    short pointSize = 0;
    storage >> pointSize;
    font.setPointSize(pointSize);
    // Versions 1 to 0x9000E have no leading in the stream. Reading one there would consume the
    // bytes of the flags and the angle.
    if (version == 0 || version >= FontFormat::Leading)
        font.leading = storage.readCompactInt();
    font.flags = static_cast<std::uint8_t>(storage.readByte());
    float angle = 0.0f;
    storage >> angle;
    font.setAngle(angle);
}

void writeTextStyle(Storage& storage, const FontStyle& style)
{
    writeColor(storage, style.textColour);
    writeColor(storage, style.backgroundColour);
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
