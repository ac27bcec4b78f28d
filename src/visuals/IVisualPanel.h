#pragma once
// A rectangular visual that paints a flat or three-dimensional frame of one-pixel
// lines, an optional fill and a one-line caption centred in it. Drawn frames,
// title bars and button faces are panels; scenes may hold them directly.
#include "visuals/AShapeNode.h"
#include "visuals/AVisual.h"

#include <cstdint>

namespace TW {

namespace PanelKind {
inline constexpr std::uint32_t Solid = 1;
inline constexpr std::uint32_t Raised = 2;
inline constexpr std::uint32_t Sunken = 3;
inline constexpr std::uint32_t Button = 4;
inline constexpr std::uint32_t Etched = 5;
} // namespace PanelKind

// The words of PanelFrameStyle.
namespace PanelWord {
inline constexpr std::size_t Kind = 0;
inline constexpr std::size_t FrameWidth = 3;
inline constexpr std::size_t Fill = 4;
inline constexpr std::size_t Light = 5;
inline constexpr std::size_t Highlight = 6;
inline constexpr std::size_t Dark = 7;
inline constexpr std::size_t Shadow = 8;
inline constexpr std::size_t Text = 9;
inline constexpr std::size_t SecondText = 10;
} // namespace PanelWord

// Flags of "sflags".
inline constexpr std::uint16_t kPanelKeptFlag = 0x1;
inline constexpr std::uint16_t kPanelFilled = 0x2;
// Files up to this version hold no rectangle for a panel.
inline constexpr std::uint32_t kPanelWithoutRectVersion = 0x80009;

class IVisualPanel : public AVisualRect {
public:
    explicit IVisualPanel(const char* name = nullptr);
    IVisualPanel(const IVisualPanel& other) = default;

    // The rectangle visual's record ("AVisual"'s alone up to 0x80009), then
    // "sflags" in 16 bits and the caption.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // Inside the screen rectangle (or the enclosing component's, when the panel
    // fills it), right and bottom excluded; input need not be enabled.
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    // False when the panel lies outside the clip; else the frame of its kind and
    // the caption inside the clip, and the clip as it was.
    bool Draw(DrawContext& context) override;
    ISceneGNode* Clone() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;

    // The stored position and the content size.
    FloatPoint getLocation() const override { return m_position; }
    float getWidth() const override { return static_cast<float>(m_contentWidth); }
    float getHeight() const override { return static_cast<float>(m_contentHeight); }

    // Stores the caption; with a screen artist the content size becomes the
    // measured size + 10 (truncated), else (or for no text) the width 20.
    virtual void setText(const TWString& text);
    virtual void setPanelSize(float width, float height);

    // The kept and filled flags on, not filling a component, the eleven words
    // copied, then the caption.
    void applyFrameStyle(const TWString& text, const PanelFrameStyle& style);
    // As applyFrameStyle with the kind alone; a solid frame becomes 1 pixel wide.
    void setTextAndStyleKind(const TWString& text, std::uint32_t kind);
    void setStyleKind(std::uint32_t kind) { m_style.words[PanelWord::Kind] = kind; }
    void setFrameWidth(std::uint16_t width) { m_style.words[PanelWord::FrameWidth] = width; }
    void setTextColor(std::uint32_t colour) { m_style.words[PanelWord::Text] = colour; }
    void setFilled(bool filled);
    // Both switch the frame to solid.
    void setFillColor(std::uint32_t colour);
    void setFrameColor(std::uint32_t colour);
    void setFillsComponent(bool fills) { m_fillsComponent = fills; }

    const TWString& text() const { return m_text; }
    const PanelFrameStyle& frameStyle() const { return m_style; }
    std::uint16_t sflags() const { return m_sflags; }
    bool filled() const { return (m_sflags & kPanelFilled) != 0; }
    bool fillsComponent() const { return m_fillsComponent; }
    std::int32_t contentWidth() const { return m_contentWidth; }
    std::int32_t contentHeight() const { return m_contentHeight; }

private:
    // The rectangle drawn and hit: the enclosing component's when the panel fills it.
    IRect coveredRect(ISceneGNode* component) const;
    void drawFrame(DrawContext& context, const IRect& r);
    void drawCaption(DrawContext& context, const IRect& r);

    TWString m_text;
    std::uint16_t m_sflags = kPanelKeptFlag | kPanelFilled;
    bool m_fillsComponent = false;
    std::int32_t m_contentWidth = 0;
    std::int32_t m_contentHeight = 0;
    FloatPoint m_position{0.0f, 0.0f};
    PanelFrameStyle m_style = PanelFrameStyle::defaultStyle();
};

ISceneGNode* makeVisualPanel();

} // namespace TW
