#pragma once
// Styled text runs: a stretch of text in one font and one text style, the leaf
// that rows line up, wrap and draw. TText belongs to the plain model, which
// aligns a run inside its layout area itself; TText2 to the aligned model,
// whose rows align: it counts a line end as a character, may wrap before a
// break character too, cuts a word longer than the row after at least one
// character, merges only with runs of equal format or empty ones, takes its own
// text colour back after a highlighted stretch and paints the mark colour
// behind a marked run. Ranges are read by their low and high ends and clamped
// into the text.
#include "richtext/TBase.h"

#include <vector>

namespace TW {

class APrimitiveRenderer2d;
class APrimitiveRendererFont;
class IArtistCommune;

class TText : public TRun {
public:
    TText();
    explicit TText(const TWWString& text);
    TText(const TText& other);
    TText& operator=(const TText& other);

    // TBase.
    void resolveResources(const NodeCloneMap&) override { }
    void getRangeText(TWWString& out, const TSelection& range) const override;
    void getText(TWWString& out) const override { out = m_text; }
    bool getWord(std::int32_t n, TWWString& out, TSelection& outRange) const override;
    bool wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count, std::int32_t& offset,
                bool flag) const override;
    void charRect(const TCursor& from, const TCursor& to, FRect& outRect, std::int32_t& outLineHeight) override;
    void draw(TTextRenderContext& context) override;
    // Lays the run out when its bounds are zero.
    void measure(const TLayoutParams& params) override;
    bool appendText(const TWWString& text) override;
    bool appendChar(char16_t ch) override;
    bool replaceRange(const TSelection& range, const TWWString& text) override;
    bool insertText(const TCursor& position, const TWWString& text) override;
    bool insertChar(const TCursor& position, char16_t ch) override;
    bool deleteRange(const TSelection& range) override;
    bool deleteChar(const TCursor& position) override;
    bool deleteLastChar() override;
    std::int32_t length() const override { return std::int32_t(m_text.size()); }

    // TRun.
    std::unique_ptr<TRun> clone() const override { return std::make_unique<TText>(*this); }
    bool overwriteFrom(const TWWString& text, const TSelection& range) override;
    bool setText(const TWWString& text) override;
    void setTextStyle(const FontStyle& style) override;
    void setFontDescriptor(const FontDesc& font) override;
    void setBold(bool on) override { setFontFlag(1, on); }
    void setItalic(bool on) override { setFontFlag(2, on); }
    void setUnderline(bool on) override { setFontFlag(4, on); }
    void setStrikeThrough(bool on) override { setFontFlag(8, on); }
    void setTextColor(Colour colour) override { m_style.textColour = colour; }
    bool setBackgroundColor(Colour colour) override;
    void setFaceName(const TWString& name) override;
    void setPointSize(std::int32_t size) override;
    void setLeading(std::int32_t leading) override;
    // Then the alignment offsets are added.
    void setPosition(const FloatPoint& point) override;
    bool isMergeable() const override { return true; }
    bool canMergeWith(const TRun& other, bool appending) const override;
    bool acceptsTyping() const override { return true; }
    std::int32_t getWidth() const override { return std::int32_t(m_bounds.right - m_bounds.left); }
    std::int32_t getHeight() const override { return std::int32_t(m_bounds.bottom - m_bounds.top); }
    std::int32_t getLineMetrics(std::int32_t& outAscent, std::int32_t& outDescent) override;
    std::int32_t getKind() const override { return RunKind::Text; }
    bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outCursor, bool whole) override;
    void getRangeRect(const TSelection& range, FRect& outRect) override;
    const FontStyle& getTextStyle() const override { return m_style; }
    const FontDesc& getFontDescriptor() const override { return m_font; }
    std::int32_t findChar(char16_t ch, std::int32_t from) const override;
    std::int32_t findLastCharFrom(char16_t ch, std::int32_t from) const override;
    std::int32_t findFirstNotChar(char16_t ch, std::int32_t from) const override;
    std::int32_t findLastNotChar(char16_t ch, std::int32_t from) const override;
    void registerFontAndStyle(INodeRecordFile& file) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void makeLowerCase() override;
    std::unique_ptr<TRun> splitAt(std::int32_t index) override;
    std::unique_ptr<TRun> splitToFit(const FRect& rect, const FRect* lineRect) override;
    std::int32_t countFittingChars(const FRect& rect) override;

    // What TText adds.
    // The number of leading characters to scroll out so that the text up to the
    // caret ends at the rectangle's right edge.
    virtual void firstVisible(TCursor& out, const TCursor& caret, const FRect& rect);
    const TWWString& getTextString() const { return m_text; }
    virtual void layout(const TLayoutParams& params);
    // The run's font and style on the artist's text renderer.
    void applyFont(IArtistCommune& artist);
    virtual FloatPoint getOrigin() const { return {m_bounds.left, m_bounds.top}; }
    virtual std::int32_t getVisibleLength() const { return length(); }
    float horizontalOffset() const { return m_hOffset; }
    float verticalOffset() const { return m_vOffset; }

protected:
    // The characters from the highlight end to the visible end, in the text pass.
    virtual void drawTail(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from);
    virtual void drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font,
                                APrimitiveRenderer2d* renderer, const FRect& rect);
    // Break positions: TText2 may also break before a break character.
    virtual bool breaksBefore() const { return false; }
    // Where a run at the row start without a break is cut (no cut at 0).
    virtual std::int32_t cutWithoutBreak(std::int32_t fitting) const { return fitting; }
    // Whether a split must leave the line feed at the tail's start.
    virtual bool dropsLeadingLineFeed() const { return true; }
    // Draws text[from, to) of the shown text with the renderer's background off.
    void drawSpan(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from, std::int32_t to);
    // text[low, high) of the range, clamped into the text.
    static void rangeOf(const TWWString& text, const TSelection& range, TWWString& out);
    void clearTextBounds() { clearBounds(); }
    void setFontFlag(std::uint8_t flag, bool on);
    std::vector<float> measuredWidths(std::int32_t start, std::int32_t end) const;
    float measuredLineHeight() const;

    TWWString m_text;
    FontStyle m_style;
    FontDesc m_font;
    float m_hOffset = 0.0f;
    float m_vOffset = 0.0f;
    // The font's line metrics once measured; every change of m_font resets them.
    struct LineMetrics {
        bool known = false;
        std::int32_t ascent = 0;
        std::int32_t descent = 0;
        std::int32_t height = 0;
    };
    LineMetrics m_lineMetrics;

private:
    void drawPass(TTextRenderContext& context, bool background);
};

class TText2 : public TText {
public:
    TText2() = default;
    explicit TText2(const TWWString& text) : TText(text) { }

    bool deleteRange(const TSelection& range) override;
    bool deleteChar(const TCursor& position) override;
    // A line end counts as one character.
    std::int32_t length() const override { return std::int32_t(m_text.size()) + (m_newline ? 1 : 0); }
    std::unique_ptr<TRun> clone() const override { return std::make_unique<TText2>(*this); }
    bool canMergeWith(const TRun& other, bool appending) const override;
    std::unique_ptr<TRun> splitAt(std::int32_t index) override;
    void layout(const TLayoutParams& params) override;
    FloatPoint getOrigin() const override { return {m_bounds.left + m_hOffset, m_bounds.top + m_vOffset}; }

protected:
    void drawTail(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from) override;
    void drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font, APrimitiveRenderer2d* renderer,
                        const FRect& rect) override;
    bool breaksBefore() const override { return true; }
    std::int32_t cutWithoutBreak(std::int32_t fitting) const override { return std::max(fitting, 1); }
    bool dropsLeadingLineFeed() const override { return false; }
};

} // namespace TW
