#pragma once
// The stored forms of the small value types that many node classes keep:
// sizes, points, rectangles, the integer rectangles of old files, colours, font
// descriptions and text styles. Every node class writes and reads them through
// these functions, so that they are stored alike everywhere. Fields follow one
// another without tags, in the Storage's encodings.
//
// Readers whose form changed with the file format take the file's format
// version; version 0 stands for the oldest files.
#include "foundation/Geometry.h"
#include "scenegraph/PropertyRecords.h"

#include <cstdint>
#include <vector>

namespace TW {

class Storage;

// Format versions at which the stored records changed.
namespace FontFormat {
inline constexpr std::uint32_t AlphaStored = 0x9000A; // before: the alpha byte is a "transparent" flag
inline constexpr std::uint32_t Leading = 0x9000F;     // the font leading is stored from here on (and at 0)
inline constexpr std::uint32_t ColourOrder = 0x90010; // before: red and blue exchanged
} // namespace FontFormat

// Width then height, signed compact each.
void writeSize(Storage& storage, const IntSize& size);
void readSize(Storage& storage, IntSize& size);

// x then y, floats.
void writePoint(Storage& storage, const FloatPoint& point);
void readPoint(Storage& storage, FloatPoint& point);

// Left, top, right, bottom, floats.
void writeRect(Storage& storage, const FRect& rect);
void readRect(Storage& storage, FRect& rect);

// "geopoly": a compact count, then x and y (floats) per point. The reader empties
// the list first; a count longer than the bytes left fails as a corrupt file.
void writePolygonPoints(Storage& storage, const std::vector<FloatPoint>& points);
void readPolygonPoints(Storage& storage, std::vector<FloatPoint>& points);

// A compact count, then that many floats. The reader sizes the array to the count
// (checked against the bytes left first).
void writeFloatArray(Storage& storage, const std::vector<float>& values);
void readFloatArray(Storage& storage, std::vector<float>& values);
// True when the lengths differ or any pair of elements compares unequal.
bool floatArraysDiffer(const std::vector<float>& a, const std::vector<float>& b);

// The rectangle of old files: four signed compact integers (callers convert).
void readIntRect(Storage& storage, IRect& rect);

// A colour word stored by a file of that version, in this runtime's form: red
// and blue exchanged before 0x90010, alpha 255 at version 0 and the alpha byte a
// "transparent" flag before 0x9000A.
Colour storedColour(std::uint32_t stored, std::uint32_t version);
// One unsigned compact value read through storedColour.
Colour readColor(Storage& storage, std::uint32_t version);
void writeColor(Storage& storage, Colour colour);

// Face (string), point size (16 bits), leading (signed compact), flags (one
// byte), angle (float); the language and the key are not stored.
void writeFontDescriptor(Storage& storage, const FontDesc& font);
// Fills the record: the leading only from 0x9000F on (or at version 0), else the
// record keeps its own; the key is emptied when the face, size or angle change.
void readFontDescriptor(Storage& storage, std::uint32_t version, FontDesc& font);

// Text and background colour (unsigned compact each), then transparent and the
// two alignments (one byte each); the render style is not stored.
void writeTextStyle(Storage& storage, const FontStyle& style);
void readTextStyle(Storage& storage, std::uint32_t version, FontStyle& style);

} // namespace TW
