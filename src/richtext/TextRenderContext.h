#pragma once
// What a text draw carries from the control down to its runs: the frame's draw
// context, the transform, the row being drawn, the characters scrolled out, the
// effect that recolours a range and whether it shows, the pass (backgrounds,
// text, or both) and the body position of the run being drawn. Effects change
// the text renderer's colours around the range they cover and put back what
// they changed. Both live for one draw call on the main thread.
#include "foundation/AffineTransform2D.h"
#include "foundation/Geometry.h"
#include "graphics/TSelection.h"
#include "scenegraph/PropertyRecords.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class APrimitiveRenderer2d;
class APrimitiveRendererFont;
class DrawContext;
class IArtistCommune;
class TBase;
class TTextRenderContext;

namespace DrawingMode {
inline constexpr std::int32_t Background = 0;
inline constexpr std::int32_t Text = 1;
inline constexpr std::int32_t Both = 2;
} // namespace DrawingMode

// Fills the rectangle with the colour through the transform: a plain
// translation moves the rectangle, each edge rounded down, and no transform
// goes to the renderer.
void fillTextRect(APrimitiveRenderer2d& renderer, Colour colour, const FRect& rect,
                  const AffineTransform2D& transform);

class TTextEffect {
public:
    explicit TTextEffect(const TSelection& range, const FontStyle& style = FontStyle());
    virtual ~TTextEffect() = default;

    virtual void begin(TTextRenderContext& context, APrimitiveRendererFont& font) = 0;
    virtual void drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font) = 0;
    virtual void end(TTextRenderContext& context, APrimitiveRendererFont& font) = 0;
    // The colour behind highlighted graphics.
    virtual const Colour* getHighlightColor() const = 0;

    const TSelection& range() const { return m_range; }
    void setRange(const TSelection& range) { m_range = range; }
    const FontStyle& style() const { return m_style; }

protected:
    FontStyle m_style;
    TSelection m_range;
};

// Recolours a range: word highlighting and the single-line selection. With
// transparent mode false its background colour is painted behind the range;
// keep-text-colour leaves the text colour as the run set it.
class THiLiteWordEffect : public TTextEffect {
public:
    THiLiteWordEffect(const TSelection& range, Colour textColour, Colour backgroundColour, bool transparentMode,
                      bool keepTextColour);

    void begin(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    void drawBackground(TTextRenderContext&, APrimitiveRendererFont&) override { }
    void end(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    const Colour* getHighlightColor() const override { return &m_backgroundColour; }

private:
    bool m_savedTransparent = true;
    Colour m_textColour;
    Colour m_backgroundColour;
    bool m_transparentMode;
    bool m_keepTextColour;
    Colour m_savedTextColour = 0;
    Colour m_savedBackgroundColour = 0;
};

// The multi-line selection: fills the highlighted part with the style's text
// colour and draws its characters in the style's background colour.
class TSelectionEffect : public TTextEffect {
public:
    explicit TSelectionEffect(const TSelection& range, const FontStyle& style = FontStyle());

    void begin(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    void drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    void end(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    const Colour* getHighlightColor() const override { return &m_fillColour; }

protected:
    bool m_savedTransparent = true;
    Colour m_fillColour;
};

// A selected list row: the whole row in the fill colour, its text in the text colour.
class TRowSelectionEffect : public TSelectionEffect {
public:
    TRowSelectionEffect(const TSelection& range, Colour textColour, Colour fillColour);

    void begin(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    void drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font) override;
    void end(TTextRenderContext&, APrimitiveRendererFont&) override { }

    Colour rowTextColour() const { return m_textColour; }
    Colour rowFillColour() const { return m_rowFillColour; }

private:
    Colour m_textColour;
    Colour m_rowFillColour;
    bool m_savedRowTransparent = true;
};

class TTextRenderContext {
public:
    TTextRenderContext(DrawContext& drawContext, const AffineTransform2D& transform, const FRect& rowRect,
                       const TCursor* firstVisible, TTextEffect* effect, bool applyFont);
    virtual ~TTextRenderContext() = default;
    TTextRenderContext(const TTextRenderContext&) = delete;
    TTextRenderContext& operator=(const TTextRenderContext&) = delete;

    // The effect's range in the positions of the run being drawn (out is left
    // alone without an effect).
    virtual void getEffectRange(TSelection& out) const;

    DrawContext& drawContext() const { return m_drawContext; }
    IArtistCommune* artist() const;
    APrimitiveRendererFont* fontRenderer() const;
    APrimitiveRenderer2d* renderer2d() const;
    // The number of characters scrolled out (0 without a first-visible cursor).
    std::int32_t firstVisibleX() const { return m_firstVisible ? m_firstVisible->x : 0; }
    const TCursor* firstVisible() const { return m_firstVisible; }
    TTextEffect* effect() const { return m_effect; }
    // The effect shows when the control has focus or asks for it without.
    bool effectShows() const { return m_effect && (m_focused || m_showEffect); }
    const AffineTransform2D& transform() const { return m_transform; }
    const FRect& segmentRect() const { return m_segmentRect; }
    void setSegmentRect(const FRect& rect) { m_segmentRect = rect; }
    const FRect& rowRect() const { return m_rowRect; }
    void setRowRect(const FRect& rect) { m_rowRect = rect; }
    Colour markColour() const { return m_markColour; }
    void setMarkColour(Colour colour) { m_markColour = colour; }
    bool isFocused() const { return m_focused; }
    void setFocused(bool on) { m_focused = on; }
    bool showsEffect() const { return m_showEffect; }
    void setShowEffect(bool on) { m_showEffect = on; }
    std::int32_t drawingMode() const { return m_drawingMode; }
    void setDrawingMode(std::int32_t mode) { m_drawingMode = mode; }
    std::int32_t runOffset() const { return m_runOffset; }
    void setRunOffset(std::int32_t offset) { m_runOffset = offset; }
    bool appliesFont() const { return m_applyFont; }
    const TBase* currentRow() const { return m_currentRow; }
    void setCurrentRow(const TBase* row) { m_currentRow = row; }

protected:
    void setEffect(TTextEffect* effect) { m_effect = effect; }

private:
    DrawContext& m_drawContext;
    const TCursor* m_firstVisible;
    TTextEffect* m_effect;
    AffineTransform2D m_transform;
    FRect m_segmentRect;
    FRect m_rowRect;
    Colour m_markColour = 0xFFFFFF00u;
    bool m_focused = true;
    bool m_showEffect = false;
    std::int32_t m_drawingMode = DrawingMode::Both;
    std::int32_t m_runOffset = 0;
    bool m_applyFont;
    const TBase* m_currentRow = nullptr;
};

// The context of one list-box cell: a row in the selected list is drawn whole
// in the selection's colours.
class TListRenderContext : public TTextRenderContext {
public:
    struct Setup {
        DrawContext* drawContext = nullptr;
        AffineTransform2D transform;
        FRect rowRect;
        std::vector<const TBase*> selectedRows;
        const Colour* selectedTextColour = nullptr; // null: opaque white
        const Colour* selectionFillColour = nullptr; // null: opaque black
        const TCursor* firstVisible = nullptr;
    };
    explicit TListRenderContext(const Setup& setup);

    // (0, 2147483647) for a selected current row; otherwise out is left alone.
    void getEffectRange(TSelection& out) const override;
    TRowSelectionEffect& selectionEffect() { return *m_selectionEffect; }

private:
    std::vector<const TBase*> m_selectedRows;
    std::unique_ptr<TRowSelectionEffect> m_selectionEffect;
};

} // namespace TW
