#include "visuals/AShapeNode.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"

namespace TW {

AShapeNode::AShapeNode(const char* name) : AVisualRect(name) { }

void AShapeNode::setClosedFlag(bool closed)
{
    if (closed == closedFlag())
        return;
    markForRedraw();
    if (closed)
        m_baseflags |= kShapeClosedFlag;
    else
        m_baseflags &= static_cast<std::uint16_t>(~kShapeClosedFlag);
    propertyChanged(PropId::ShapeClosed);
}

ISceneGNode* makeShapeNode()
{
    return new AShapeNode();
}

ISceneGNode* AShapeNode::Clone() const
{
    return new AShapeNode(*this);
}

const ISceneGNodeClassDescription* AShapeNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::AShapeNode);
}

int AShapeNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (const int n = getPenProperty(d, values, m_pen))
        return n;
    if (const int n = getPaintProperty(d, values, m_paint.color))
        return n;
    return AVisualRect::GetProperty(d, values, flags);
}

int AShapeNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (const int n = setPenProperty(cursor, end, m_pen)) {
        markForRedraw();
        propertyChanged(PropId::Pen);
        return n;
    }
    Colour colour = m_paint.color;
    if (const int n = setPaintProperty(cursor, end, colour)) {
        m_paint.color = colour;
        markForRedraw();
        propertyChanged(PropId::Paint);
        return n;
    }
    return AVisualRect::SetProperty(cursor, end);
}

// --- Stored forms.

namespace {

// A custom dash list travels only with the extended settings: a pen that has
// one is written with them, whatever its other settings.
bool hasExtendedSettings(const IPenAttributes& pen)
{
    const IPenAttributes fresh;
    return pen.alignment != fresh.alignment || pen.startCap != fresh.startCap || pen.endCap != fresh.endCap ||
        pen.dashCap != fresh.dashCap || pen.join != fresh.join || pen.dashOffset != fresh.dashOffset ||
        (pen.style == PenStyle::Custom && !pen.dashPattern.empty());
}

[[noreturn]] void corrupt(const char* what, unsigned value)
{
    throw IException(AssetError::CorruptFile, formatString(64, "%s: a leading byte of %u", what, value));
}

} // namespace

void writePen(Storage& storage, const IPenAttributes* pen)
{
    if (!pen) {
        storage.writeByte(0);
        return;
    }
    const bool extended = hasExtendedSettings(*pen);
    storage.writeByte(extended ? 2 : 1);
    storage.writeCompactUInt(pen->color);
    storage << static_cast<unsigned short>(pen->width16());
    storage.writeByte(static_cast<char>(pen->style));
    if (!extended)
        return;
    for (std::int32_t v : {pen->alignment, pen->startCap, pen->endCap, pen->dashCap, pen->join})
        storage.writeByte(static_cast<char>(v));
    storage << pen->dashOffset;
    if (pen->style == PenStyle::Custom) {
        storage.writeCompactUInt(static_cast<std::uint32_t>(pen->dashPattern.size()));
        for (float v : pen->dashPattern)
            storage << v;
    }
}

std::uint8_t readPen(Storage& storage, std::uint32_t version, IPenAttributes& pen)
{
    const auto kind = static_cast<std::uint8_t>(storage.readByte());
    if (kind == 0)
        return 0;
    if (kind > 2)
        corrupt("frameattr", kind);
    pen.color = readColor(storage, version);
    unsigned short width = 0;
    storage >> width;
    pen.width = width;
    pen.style = static_cast<std::uint8_t>(storage.readByte());
    if (kind == 2 && version >= kPenExtendedSettings) {
        std::int32_t* settings[] = {&pen.alignment, &pen.startCap, &pen.endCap, &pen.dashCap, &pen.join};
        for (std::int32_t* s : settings)
            *s = static_cast<std::uint8_t>(storage.readByte());
        storage >> pen.dashOffset;
        if (pen.style == PenStyle::Custom) {
            const std::uint32_t count = storage.readCompactUInt();
            checkStoredCount(storage, count, 4, "frameattr dash list");
            std::vector<float> dashes;
            for (std::uint32_t i = 0; i < count; ++i) {
                float v = 0.0f;
                storage >> v;
                dashes.push_back(v);
            }
            pen.dashPattern = std::move(dashes);
        }
    }
    return kind;
}

void writePaint(Storage& storage, const IBrushAttributes* paint)
{
    storage.writeByte(paint ? 1 : 0);
    if (paint)
        storage.writeCompactUInt(paint->color);
}

std::uint8_t readPaint(Storage& storage, std::uint32_t version, IBrushAttributes& paint)
{
    const auto kind = static_cast<std::uint8_t>(storage.readByte());
    if (kind == 0)
        return 0;
    if (kind > 1)
        corrupt("fillattr", kind);
    paint.color = readColor(storage, version);
    return kind;
}

const PanelFrameStyle& PanelFrameStyle::defaultStyle()
{
    static const PanelFrameStyle style{{4, 1, 1, 2, 0xC0C0C0u, 0xFFFBF0u, 0xD8D8D8u, 0, 0x808080u, 0, 0x800000u}};
    return style;
}

} // namespace TW
