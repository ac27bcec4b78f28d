#pragma once
// The text visual: one line of text in one font and one style inside a
// rectangle that normally follows the measured size of the text, with an
// optional character range drawn in its own colours. Measuring and drawing go
// through the text renderer of the drawing context; measuring outside a draw
// uses the screen's text renderer.
#include "foundation/AffineTransform2D.h"
#include "graphics/TSelection.h"
#include "scenegraph/PropertyRecords.h"
#include "visuals/AVisual.h"

#include <cstdint>

namespace TW {

namespace VisualFlag {
inline constexpr std::uint16_t SizeToContent = SizeToActorSuppressed;
inline constexpr std::uint16_t AllowRotation = 0x2000;
} // namespace VisualFlag

namespace SizeToMode {
inline constexpr std::int32_t Content = 1;
} // namespace SizeToMode

// File versions at which the stored text visual changed.
namespace TextFormat {
inline constexpr std::uint32_t TableIds = 0x90007;      // from here: the font and style by table id
inline constexpr std::uint32_t Highlight = 0x90008;     // above: the highlight colours
inline constexpr std::uint32_t SizeToContent = 0x90018; // up to here: always sized to content
inline constexpr std::uint32_t Rotation = 0x90027;      // below: rotation not allowed
inline constexpr std::uint32_t Bearings = 0x90028;      // below: the rectangle left out the overhangs
} // namespace TextFormat

class IVisualText : public AVisualRect {
public:
    explicit IVisualText(const char* name = nullptr);
    IVisualText(const IVisualText& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool Draw(DrawContext& context) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    // 1 size to content, 2 size to the enclosing actor, 0 neither.
    void setSizeTo(std::int32_t mode) override;
    std::int32_t getSizeTo() const override;
    void sizeToContent();

    // MSizeMove.
    float getWidth() const override { return m_rect.right - m_rect.left; }
    float getHeight() const override { return m_rect.bottom - m_rect.top; }
    // The text decides the size: a different one is only announced.
    void setDims(float width, float height, bool force) override;
    // Fits the rectangle to the text about the given one's centre (force: the
    // position locks do not hold).
    void setRect(const FRect& rect, bool force) override;
    void setLockPosition(std::int32_t mode) override;
    void setLockDimensions(std::int32_t mode) override;
    void fitToActorRect(const FRect& actorRect, const AffineTransform2D& transform) override;
    void computeWorldRect(const AffineTransform2D& transform) override;

    void setText(const TWString& text);
    const TWString& getText() const { return m_text; }
    void setFontDescriptor(const FontDesc& font);
    const FontDesc& getFontDescriptor() const { return m_font; }
    void setTextStyle(const FontStyle& style);
    const FontStyle& getTextStyle() const { return m_style; }
    // A start below 0 becomes 0, an end beyond the text its length.
    void setHighlightRange(const TSelection& range);
    const TSelection& getHighlightRange() const { return m_highlight; }
    void setHighlightTextColor(Colour colour);
    void setHighlightBackgroundColor(Colour colour);
    Colour highlightTextColor() const { return m_highlightText; }
    Colour highlightBackgroundColor() const { return m_highlightBackground; }
    bool allowRotation() const { return hasVisualFlag(VisualFlag::AllowRotation); }
    void setAllowRotation(bool on);
    // The range in the text's own coordinates: both ends clamped into the text.
    FRect getRangeRect(const TSelection& range);
    void refreshMetrics();
    void refit() { setRect(m_rect, false); }

    float leadingBearing() const { return m_leadingBearing; }
    float trailingBearing() const { return m_trailingBearing; }
    float advanceWidth() const { return m_advanceWidth; }
    float totalWidth() const { return m_totalWidth; }
    float lineHeight() const { return m_lineHeight; }
    float fontScale() const { return m_fontScale; }
    const FloatPoint& textOrigin() const { return m_origin; }
    std::int32_t intOriginX() const { return m_intOriginX; }
    std::int32_t intOriginY() const { return m_intOriginY; }
    const AffineTransform2D& drawTransform() const { return m_drawTransform; }

private:
    void changed(std::uint32_t property);
    // Sized to the enclosing actor inside a screen component.
    bool fillsActor() const;
    void clampHighlight();

    TSelection m_highlight;
    Colour m_highlightText = 0xFF000000u;
    Colour m_highlightBackground = 0xFFFFFF00u;
    TWString m_text = "Text";
    FontStyle m_style;
    FontDesc m_font;
    bool m_needsMeasuring = true;
    float m_leadingBearing = 0.0f;
    float m_trailingBearing = 0.0f;
    float m_advanceWidth = 0.0f;
    float m_totalWidth = 0.0f;
    float m_lineHeight = 0.0f;
    FloatPoint m_origin;
    std::int32_t m_intOriginX = 0;
    std::int32_t m_intOriginY = 0;
    float m_fontScale = 1.0f;
    AffineTransform2D m_drawTransform;
    TWWString m_wide;
};

ISceneGNode* makeVisualText();

} // namespace TW
