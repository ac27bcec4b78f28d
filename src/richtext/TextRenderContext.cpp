/*
 * Carries a text draw's state to its runs and recolours the part that an effect covers. A context
 * finds the font and 2D renderers through the artist of its draw context, and turns the effect's
 * range into positions of the current run. An effect's begin changes the font renderer's colours
 * and background mode, drawBackground fills behind the characters where the effect needs it, and
 * end follows the recoloured characters. Effects hold saved renderer state in their own members,
 * so one effect object serves one begin and end pair at a time.
 */
#include "richtext/TextRenderContext.h"

#include "graphics/IArtistCommune.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TW {

void fillTextRect(APrimitiveRenderer2d& renderer, Colour colour, const FRect& rect,
                  const AffineTransform2D& transform)
{
    renderer.beginDraw();
    renderer.setBrush(IBrushAttributes(colour));
    // Two rectangles that share an edge get the same rounded edge, so neighbouring fills neither
    // overlap nor leave a gap: a right edge of 10.4 and a left edge of 10.4, moved by 0.3, both
    // land on 10. Scaling or rotation cannot be folded into the edges this way, so the renderer
    // receives the transform itself.
    if (!transform.scalesOrRotates())
        renderer.fillRect(std::floor(rect.left + transform.tx), std::floor(rect.top + transform.ty),
                          std::floor(rect.right + transform.tx), std::floor(rect.bottom + transform.ty), nullptr);
    else
        renderer.fillRect(rect.left, rect.top, rect.right, rect.bottom, &transform);
    renderer.endDraw();
}

// --- Effects.

TTextEffect::TTextEffect(const TSelection& range, const FontStyle& style) : m_style(style), m_range(range)
{
}

THiLiteWordEffect::THiLiteWordEffect(const TSelection& range, Colour textColour, Colour backgroundColour,
                                     bool transparentMode, bool keepTextColour)
    : TTextEffect(range), m_textColour(textColour), m_backgroundColour(backgroundColour),
      m_transparentMode(transparentMode), m_keepTextColour(keepTextColour)
{
}

// Each value is read from the renderer's current style before the setter that replaces it, because
// end puts these values back.
void THiLiteWordEffect::begin(TTextRenderContext&, APrimitiveRendererFont& font)
{
    m_savedTextColour = font.textStyle().textColour;
    m_savedBackgroundColour = font.textStyle().backgroundColour;
    if (!m_keepTextColour)
        font.setTextColor(m_textColour);
    font.setBackgroundColor(m_backgroundColour);
    m_savedTransparent = font.textStyle().transparent;
    font.setTransparentBackground(m_transparentMode);
}

void THiLiteWordEffect::end(TTextRenderContext&, APrimitiveRendererFont& font)
{
    // Tested as in begin: when the run's text colour was kept, nothing was changed, so nothing is
    // put back.
    if (!m_keepTextColour)
        font.setTextColor(m_savedTextColour);
    font.setBackgroundColor(m_savedBackgroundColour);
    font.setTransparentBackground(m_savedTransparent);
}

TSelectionEffect::TSelectionEffect(const TSelection& range, const FontStyle& style)
    : TTextEffect(range, style), m_fillColour(style.textColour)
{
}

// The text colour is not saved here; end sets it from the effect's style, so that style has to be
// the one the surrounding run draws with. The background goes transparent so that the characters
// do not paint over the fill from drawBackground.
void TSelectionEffect::begin(TTextRenderContext&, APrimitiveRendererFont& font)
{
    font.setTextColor(m_style.backgroundColour);
    m_savedTransparent = font.textStyle().transparent;
    font.setTransparentBackground(true);
}

void TSelectionEffect::drawBackground(TTextRenderContext& context, APrimitiveRendererFont&)
{
    // The context's own artist: the screen's would be the wrong canvas for an offscreen draw.
    if (APrimitiveRenderer2d* renderer = context.renderer2d())
        fillTextRect(*renderer, m_style.textColour, context.segmentRect(), context.transform());
}

void TSelectionEffect::end(TTextRenderContext&, APrimitiveRendererFont& font)
{
    font.setTextColor(m_style.textColour);
    font.setTransparentBackground(m_savedTransparent);
}

TRowSelectionEffect::TRowSelectionEffect(const TSelection& range, Colour textColour, Colour fillColour)
    : TSelectionEffect(range), m_textColour(textColour), m_rowFillColour(fillColour)
{
}

void TRowSelectionEffect::begin(TTextRenderContext&, APrimitiveRendererFont& font)
{
    font.setTextColor(m_textColour);
    font.setBackgroundColor(m_rowFillColour);
    m_savedRowTransparent = font.textStyle().transparent;
    font.setTransparentBackground(false);
}

// Fills the row rectangle, not the segment, so the colour also covers the parts of the row that
// hold no text.
void TRowSelectionEffect::drawBackground(TTextRenderContext& context, APrimitiveRendererFont&)
{
    if (APrimitiveRenderer2d* renderer = context.renderer2d())
        fillTextRect(*renderer, m_rowFillColour, context.rowRect(), context.transform());
}

// --- Contexts.

TTextRenderContext::TTextRenderContext(DrawContext& drawContext, const AffineTransform2D& transform,
                                       const FRect& rowRect, const TCursor* firstVisible, TTextEffect* effect,
                                       bool applyFont)
    : m_drawContext(drawContext), m_firstVisible(firstVisible), m_effect(effect), m_transform(transform),
      m_rowRect(rowRect), m_applyFont(applyFont)
{
}

// Subtracts the run's offset and stops at 0. With the range 10 to 15 and a run at 8 the answer is
// 2 to 7; with 3 to 6 it is 0 to 0, an empty range. The end is not cut to the run's length, which
// is unknown here.
void TTextRenderContext::getEffectRange(TSelection& out) const
{
    if (!m_effect)
        return;
    const TSelection& range = m_effect->range();
    out = TSelection(std::max(range.start - m_runOffset, 0), std::max(range.end - m_runOffset, 0));
}

IArtistCommune* TTextRenderContext::artist() const
{
    return artistOf(m_drawContext);
}

APrimitiveRendererFont* TTextRenderContext::fontRenderer() const
{
    IArtistCommune* a = artist();
    return a ? a->getFontRenderer() : nullptr;
}

APrimitiveRenderer2d* TTextRenderContext::renderer2d() const
{
    IArtistCommune* a = artist();
    return a ? a->get2dRenderer() : nullptr;
}

// The base starts with a null effect because the member that owns the effect is built after it;
// setEffect in the body then supplies the pointer. The draw context must not be null, while the
// colour pointers are read only during construction.
TListRenderContext::TListRenderContext(const Setup& setup)
    : TTextRenderContext(*setup.drawContext, setup.transform, setup.rowRect, setup.firstVisible, nullptr, true),
      m_selectedRows(setup.selectedRows),
      m_selectionEffect(std::make_unique<TRowSelectionEffect>(
          TSelection(), setup.selectedTextColour ? *setup.selectedTextColour : Colour(0xFFFFFFFFu),
          setup.selectionFillColour ? *setup.selectionFillColour : Colour(0xFF000000u)))
{
    setEffect(m_selectionEffect.get());
}

// Rows match by address. The run offset is not subtracted, so the range covers a run wherever it
// lies in the row.
void TListRenderContext::getEffectRange(TSelection& out) const
{
    if (m_selectedRows.empty() || std::find(m_selectedRows.begin(), m_selectedRows.end(), currentRow()) ==
                                      m_selectedRows.end())
        return;
    out = TSelection(0, std::numeric_limits<std::int32_t>::max());
}

} // namespace TW
