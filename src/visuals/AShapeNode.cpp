/*
 * Implements a visual node drawn with a pen and a paint, and the binary form in which pens and
 * paints are stored. Property calls try the pen, then the paint, then the base class, and a change
 * marks the node for redraw before it is announced. In the stored form a leading byte tells
 * whether anything follows and in which form; the readers take the format version from the caller
 * and throw on a byte they do not know. The shared-pointer variants wrap the plain readers and
 * writers and add the handling of absent objects.
 */
#include "visuals/AShapeNode.h"

#include "assets/AssetError.h"
#include "assets/KeyAssetFile.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "scenegraph/FontTables.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/StoredValues.h"

namespace TW {

AShapeNode::AShapeNode(const char* name) : AVisualRect(name) { }

void AShapeNode::setClosedFlag(bool closed)
{
    // An unchanged value causes neither a redraw nor a notification.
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
    // A non-zero result means the helper handled the descriptor and ends the search; 0 passes it
    // on to the next candidate.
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
    // The helper works on a copy, so m_paint changes only once the property has been accepted as a
    // paint.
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
    // Colour, width and style are left out because the short form already carries them. The
    // comparison is against defaultPen, so changing that pen changes which pens are written in the
    // long form.
    const IPenAttributes& plain = defaultPen();
    return pen.alignment != plain.alignment || pen.startCap != plain.startCap || pen.endCap != plain.endCap ||
        pen.dashCap != plain.dashCap || pen.join != plain.join || pen.dashOffset != plain.dashOffset ||
        (pen.style == PenStyle::Custom && floatArraysDiffer(pen.dashPattern, plain.dashPattern));
}

[[noreturn]] void corrupt(const char* what, unsigned value)
{
    throw IException(AssetError::CorruptFile, formatString(64, "%s: a leading byte of %u", what, value));
}

} // namespace

const IPenAttributes& defaultPen()
{
    // Built once, on the first call, and shared by all callers.
    static const IPenAttributes pen(0xFF000000u, 1, PenStyle::Solid);
    return pen;
}

void writePen(Storage& storage, const IPenAttributes* pen)
{
    if (!pen) {
        storage.writeByte(0);
        return;
    }
    const bool extended = hasExtendedSettings(*pen);
    // Leading byte: 0 no pen, 1 the short form, 2 with extended settings. The 2 is written even
    // when the runtime format is too old for the settings themselves; readPen checks the version
    // as well as the byte, so both sides agree on where the record ends.
    storage.writeByte(extended ? 2 : 1);
    writeColor(storage, pen->color);
    storage << static_cast<unsigned short>(pen->width16());
    storage.writeByte(static_cast<char>(pen->style));
    if (!extended || getRuntimeFormatVersion() < kPenExtendedSettings)
        return;
    // The dash cap comes before the join here, unlike the pen's own order.
    for (std::int32_t v : {pen->alignment, pen->startCap, pen->endCap, pen->dashCap, pen->join})
        storage.writeByte(static_cast<char>(v));
    storage << pen->dashOffset;
    if (pen->style == PenStyle::Custom)
        writeFloatArray(storage, pen->dashPattern);
}

// Returns the leading byte, with 0 for no pen, in which case the pen is untouched. Fields that the
// record does not carry keep the values the caller passed in, so start from a default pen to get
// plain settings.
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
        // The order must be that of writePen, with the dash cap before the join. Each byte is
        // widened as unsigned, giving 0 to 255.
        std::int32_t* settings[] = {&pen.alignment, &pen.startCap, &pen.endCap, &pen.dashCap, &pen.join};
        for (std::int32_t* s : settings)
            *s = static_cast<std::uint8_t>(storage.readByte());
        storage >> pen.dashOffset;
        if (pen.style == PenStyle::Custom) {
            std::vector<float> dashes;
            readFloatArray(storage, dashes);
            pen.dashPattern = std::move(dashes);
        }
    }
    return kind;
}

void writePaint(Storage& storage, const IBrushAttributes* paint)
{
    storage.writeByte(paint ? 1 : 0);
    if (paint)
        writeColor(storage, paint->color);
}

std::uint8_t readPaint(Storage& storage, std::uint32_t version, IBrushAttributes& paint)
{
    const auto kind = static_cast<std::uint8_t>(storage.readByte());
    if (kind == 0)
        return 0;
    // A paint has a single form, so 1 is the only valid byte besides 0.
    if (kind > 1)
        corrupt("fillattr", kind);
    paint.color = readColor(storage, version);
    return kind;
}

void writeFillAttributes(const IBrushAttributes* fill, Storage& storage)
{
    writePaint(storage, fill);
}

std::shared_ptr<IBrushAttributes> readFillAttributes(const std::shared_ptr<IBrushAttributes>& fill, Storage& storage,
                                                     std::uint32_t version)
{
    // Read into a copy: a corrupt record leaves the object given as it was.
    IBrushAttributes read = fill ? *fill : IBrushAttributes(0xFFFFFFFFu);
    // An empty record gives null but does not change the object passed in; the caller has to
    // replace its pointer with the result.
    if (readPaint(storage, version, read) == 0)
        return nullptr;
    if (!fill)
        return std::make_shared<IBrushAttributes>(read);
    *fill = read;
    // The object is updated in place and the same pointer returned, so other holders of it see the
    // new values.
    return fill;
}

void writePenAttributes(const IPenAttributes* pen, Storage& storage)
{
    writePen(storage, pen);
}

std::shared_ptr<IPenAttributes> readPenAttributes(const std::shared_ptr<IPenAttributes>& pen, Storage& storage,
                                                  std::uint32_t version)
{
    // Read into a copy for the same reason as the fill: readPen may throw after some fields are
    // already set.
    IPenAttributes read = pen ? *pen : IPenAttributes(0xFF000000u, 1, PenStyle::Solid);
    if (readPen(storage, version, read) == 0)
        return nullptr;
    if (!pen)
        return std::make_shared<IPenAttributes>(read);
    *pen = read;
    return pen;
}

const PanelFrameStyle& PanelFrameStyle::defaultStyle()
{
    static const PanelFrameStyle style{{4, 1, 1, 2, 0xC0C0C0u, 0xFFFBF0u, 0xD8D8D8u, 0, 0x808080u, 0, 0x800000u}};
    return style;
}

} // namespace TW
