#pragma once
// Graphic runs and tab runs: the runs that stand in a line besides styled text.
// A graphic run keeps a place in the line for a scene node (a picture, a screen
// component): it reserves the node's size, moves the node to where the line
// puts it and fills its place when a highlight covers it; the node draws itself
// with the scene. TGraphic belongs to the plain model, TGraphic2 to the aligned
// one. A tab run (aligned model) stands for tab characters that advance to tab
// stops.
//
// A graphic run holds its node through the node's handle, so a node deleted
// elsewhere leaves the run detached rather than pointing at freed memory. While
// it is not attached (no node, or no size-and-move interface) the run behaves
// as the styled run it derives from.
#include "richtext/TText.h"

#include <cstdint>
#include <vector>

namespace TW {

class MJoint;
class MSizeMove;

template <class Base>
class TGraphicRun : public Base {
public:
    TGraphicRun() = default;
    explicit TGraphicRun(ISceneGNode* node);
    // The styled fields and the centre; the copy has no node yet and remembers
    // this run's node until resolveResources binds it to that node's clone.
    TGraphicRun(const TGraphicRun& other);
    TGraphicRun& operator=(const TGraphicRun&) = delete;

    // TBase.
    void resolveResources(const NodeCloneMap& map) override;
    void getRangeText(TWWString& out, const TSelection& range) const override;
    // The node's name without the spaces.
    void getText(TWWString& out) const override;
    bool getWord(std::int32_t n, TWWString& out, TSelection& outRange) const override;
    bool wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count, std::int32_t& offset,
                bool flag) const override;
    void charRect(const TCursor& from, const TCursor& to, FRect& outRect, std::int32_t& outLineHeight) override;
    void draw(TTextRenderContext& context) override;
    // Always lays out; the centre of the area is kept for placing the node.
    void measure(const TLayoutParams& params) override;
    bool deleteRange(const TSelection& range) override;
    bool deleteChar(const TCursor& position) override;
    bool deleteLastChar() override;
    std::int32_t length() const override { return 1; }

    // TRun.
    bool setText(const TWWString& text) override;
    // Then the node goes to the centre of the run's place.
    void setPosition(const FloatPoint& point) override;
    bool isMergeable() const override { return false; }
    bool canMergeWith(const TRun&, bool) const override { return false; }
    bool acceptsTyping() const override { return false; }
    std::int32_t getWidth() const override;
    std::int32_t getHeight() const override;
    std::int32_t getLineMetrics(std::int32_t& outAscent, std::int32_t& outDescent) override;
    std::int32_t getKind() const override { return RunKind::Graphic; }
    bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outCursor, bool whole) override;
    void getRangeRect(const TSelection& range, FRect& outRect) override;
    // The styled record, then the node's resid (0 without a node).
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void getDisplayText(TWWString& out) const override { out = TWWString(u"X"); }
    std::unique_ptr<TRun> splitAt(std::int32_t) override { return nullptr; }
    std::unique_ptr<TRun> splitToFit(const FRect&, const FRect*) override { return nullptr; }
    void layout(const TLayoutParams& params) override;

    // The node while it lives, else null.
    ISceneGNode* node() const;
    bool isAttached() const;
    // Hides the node and lets it go; the run is left empty.
    void detach();
    const FloatPoint& centre() const { return m_centre; }
    bool hasPendingSource() const { return m_pendingSource != 0; }

protected:
    // The place a highlight fills: the bounds, or the run's column of the row.
    virtual FRect highlightPlace(const TTextRenderContext& context) const = 0;
    MSizeMove* sizeMove() const;
    MJoint* joint() const;
    // Asks the node again for its size-and-move and joint parts.
    void bind();
    TWWString nodeText() const;

    std::uint32_t m_node = 0;
    bool m_hasSizeMove = false;
    bool m_hasJoint = false;
    FloatPoint m_centre;
    std::uint32_t m_pendingSource = 0;
};

class TGraphic : public TGraphicRun<TText> {
public:
    TGraphic() = default;
    explicit TGraphic(ISceneGNode* node) : TGraphicRun<TText>(node) { }
    TGraphic(const TGraphic& other) = default;

    std::unique_ptr<TRun> clone() const override { return std::make_unique<TGraphic>(*this); }
    void firstVisible(TCursor& out, const TCursor& caret, const FRect& rect) override;

protected:
    FRect highlightPlace(const TTextRenderContext& context) const override;
};

class TGraphic2 : public TGraphicRun<TText2> {
public:
    TGraphic2() = default;
    explicit TGraphic2(ISceneGNode* node);
    TGraphic2(const TGraphic2& other) = default;

    std::unique_ptr<TRun> clone() const override { return std::make_unique<TGraphic2>(*this); }
    // 1 when the rectangle is at least as wide as the run.
    std::int32_t countFittingChars(const FRect& rect) override;
    std::int32_t findChar(char16_t, std::int32_t) const override { return -1; }
    std::int32_t findLastCharFrom(char16_t, std::int32_t) const override { return -1; }
    std::int32_t findFirstNotChar(char16_t, std::int32_t) const override { return 0; }
    std::int32_t findLastNotChar(char16_t, std::int32_t) const override { return 0; }
    void firstVisible(TCursor&, const TCursor&, const FRect&) override { }

protected:
    FRect highlightPlace(const TTextRenderContext& context) const override;
};

class TTab : public TText2 {
public:
    // One tab, unit 5, the default run font and a style that is not transparent.
    TTab();
    // Font and style as given.
    TTab(const FontDesc& font, const FontStyle& style);
    // The count and the style; the font goes back to the default.
    TTab(const TTab& other);
    TTab& operator=(const TTab&) = delete;

    // TBase.
    void getText(TWWString& out) const override;
    void draw(TTextRenderContext& context) override;
    bool appendText(const TWWString& text) override;
    bool appendChar(char16_t ch) override;
    bool insertText(const TCursor& position, const TWWString& text) override;
    bool insertChar(const TCursor& position, char16_t ch) override;
    bool deleteRange(const TSelection& range) override;
    bool deleteChar(const TCursor& position) override;
    bool deleteLastChar() override;
    std::int32_t length() const override { return m_count + (m_newline ? 1 : 0); }

    // TRun.
    std::unique_ptr<TRun> clone() const override { return std::make_unique<TTab>(*this); }
    bool setText(const TWWString& text) override;
    bool canMergeWith(const TRun& other, bool) const override { return other.getKind() == RunKind::Tab; }
    bool acceptsTyping() const override { return false; }
    std::int32_t getKind() const override { return RunKind::Tab; }
    std::unique_ptr<TRun> splitAt(std::int32_t index) override;
    std::int32_t countFittingChars(const FRect& rect) override;
    void layout(const TLayoutParams& params) override;

    // What TTab adds.
    // Widths that reach the next tab stop after the position, then whole stops.
    virtual void layoutAt(const FloatPoint& position, const FloatPoint& rowOrigin, float height);
    virtual void setTabCount(std::int32_t n);
    virtual std::int32_t getTabColumnOffset(std::int32_t value) const;
    virtual std::int32_t getTabText(TWWString& out, const TSelection& range) const;

    std::int32_t tabCount() const { return m_count; }
    std::int32_t tabUnit() const { return m_unit; }
    const std::vector<std::int32_t>& tabWidths() const { return m_widths; }

private:
    // The stored width of a tab; beyond the list (or with none) a whole stop.
    std::int32_t tabWidth(std::int32_t index) const;
    // The count change a text brings: its length when it holds tabs only,
    // else (first non-tab position - 1); nothing for a text not starting with a tab.
    static bool tabCountOf(const TWWString& text, std::int32_t& out);

    std::int32_t m_count = 1;
    std::int32_t m_unit = 5;
    std::vector<std::int32_t> m_widths;
};

extern template class TGraphicRun<TText>;
extern template class TGraphicRun<TText2>;

} // namespace TW
