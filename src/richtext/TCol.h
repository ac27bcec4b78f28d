#pragma once
// The text body: an ordered list of owned rows, each a list of runs. It maps one
// flat position space onto its rows (every row boundary takes one position, the
// separator, which belongs to the row before it), keeps the rows wrapped to its
// bounds (lazily: edits mark rows dirty, measure lays out), places, draws and
// hit-tests them, and stores itself as a defaults row followed by its rows.
// Whether a row boundary is a line break or a soft wrap is told by the row's
// last run carrying the newline flag. Main thread only.
#include "richtext/TRow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace TW {

class TCol : public TBase {
public:
    using RowPart = std::function<void(const TSelection& part, TRow& row)>;

    TCol();
    // Bounds, layout state, defaults and suspension; the rows that have runs.
    TCol(const TCol& other);
    TCol& operator=(const TCol&) = delete;
    ~TCol() override;

    // TBase.
    void resolveResources(const NodeCloneMap& map) override;
    void getRangeText(TWWString& out, const TSelection& range) const override;
    void getText(TWWString& out) const override;
    std::int32_t wordCount() const override;
    bool getWord(std::int32_t n, TWWString& outText, TSelection& outRange) const override;
    bool wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& wordIndex, std::int32_t& offset,
                bool flag) const override;
    void charRect(const TCursor& anchor, const TCursor& position, FRect& outRect,
                  std::int32_t& outLineHeight) override;
    // Backgrounds, then text, from the context's anchor row (its first-visible cursor's y).
    void draw(TTextRenderContext& context) override;
    void measure(const TLayoutParams& params) override;
    bool appendText(const TWWString& text) override;
    bool appendChar(char16_t ch) override;
    bool replaceRange(const TSelection& range, const TWWString& text) override;
    bool insertText(const TCursor& position, const TWWString& text) override;
    bool insertChar(const TCursor& position, char16_t ch) override;
    bool deleteRange(const TSelection& range) override;
    bool deleteChar(const TCursor& position) override;
    bool deleteLastChar() override;
    std::int32_t length() const override;

    // Body operations.
    virtual std::unique_ptr<TCol> clone() const { return std::make_unique<TCol>(*this); }
    virtual void removeAllRows();
    virtual bool insertRun(const TCursor& position, std::unique_ptr<TRun> run);
    virtual bool appendRun(std::unique_ptr<TRun> run);
    virtual void setVAlign(std::int32_t) { }
    virtual std::int32_t getVAlign() const { return 0; }
    virtual std::int32_t getReadOnlyState(const TSelection& range) const;
    virtual std::int32_t getBoldState(const TSelection& range) const;
    virtual std::int32_t getItalicState(const TSelection& range) const;
    virtual std::int32_t getStrikeThroughState(const TSelection& range) const;
    virtual std::int32_t getUnderlineState(const TSelection& range) const;
    // The last row; an empty body gets its first row.
    virtual TRow* lastRow();
    virtual TRow* previousRow(const TRow* row) const;
    virtual void lineRange(std::int32_t, TSelection& outRange, bool) const { outRange = TSelection(0, 0); }
    virtual void selectionRect(const TCursor& anchor, const TSelection& range, FRect& outRect);
    virtual void selectionRects(const TCursor& anchor, const TSelection& range, std::vector<FRect>& outRects);
    // CR splits rows, LF is dropped.
    virtual void setText(const TWWString& text);
    // CR (when crlf) and LF after a row that ends its line.
    virtual void getRangeTextWithBreaks(TWWString& out, const TSelection& range, bool crlf) const;
    virtual void getTextWithBreaks(TWWString& out, bool crlf) const;
    virtual void appendRow(std::unique_ptr<TRow> row);
    // The row holding the position (its separator included), else the last row.
    virtual std::int32_t rowIndexOf(const TCursor& position, TSelection* outExtent) const;
    virtual void invalidateFrom(std::int32_t row);
    virtual bool insertLineBreak(const TCursor& position);
    virtual bool insertTab(const TCursor& position, std::int32_t tabSetting);
    virtual bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outPosition, bool extra);
    virtual void registerFontAndStyle(INodeRecordFile& file);
    virtual void Write(INodeRecordFile& file, Storage& storage);
    // Throws IException (corrupt file) for a row count larger than the bytes left.
    virtual void Read(INodeRecordFile& file, Storage& storage);
    virtual void runsInRange(std::vector<TRun*>& outRuns, std::vector<TSelection>& outRanges,
                             const TSelection& range);
    // The rows the range overlaps, with their whole extents.
    virtual void rowsInRange(std::vector<TRow*>& outRows, std::vector<TSelection>& outExtents,
                             const TSelection& range) const;
    virtual void splitRowsAtBreaks();
    virtual bool layout(const TLayoutParams& params, std::int32_t firstRow, bool retry, const TCursor* placement);
    virtual void forEachRowInRange(const TSelection& range, const RowPart& callback);
    virtual std::unique_ptr<TRow> newRow() const;
    virtual void measureRows(const TLayoutParams& params);
    virtual void placeRows(const TCursor* anchor);
    virtual void drawRows(TTextRenderContext& context, std::int32_t from, std::int32_t to);
    // Past the rows before the anchor row; answers the first row to draw.
    virtual std::int32_t skipRows(TTextRenderContext& context, std::int32_t from, std::int32_t to);

    // Non-virtual operations.
    // The row at the index; an empty body first gets its first row. Null past the end.
    TRow* rowAt(std::int32_t index);
    TRow* rowAtOrNull(std::int32_t index) const;
    std::int32_t indexOfRow(const TRow* row) const;
    std::unique_ptr<TRow> removeRowAt(std::int32_t index);
    // The rows become the text without the dropped character, one row per line
    // break (ending its line) and a last row only when not empty.
    void rowsFromText(const TWWString& text, char16_t dropped, char16_t lineBreak);
    std::int32_t rowCount() const { return std::int32_t(m_rows.size()); }
    // The body position where the row starts.
    std::int32_t rowStart(std::int32_t index) const;
    std::uint32_t rowsPerPage() const;
    // Rows, or paragraphs (rows up to one that ends its line; the last row closes one).
    std::int32_t lineCount(bool byRow) const;
    bool getLineText(std::int32_t n, TWWString& out, bool byRow) const;
    bool fontDescAt(const TCursor& position, FontDesc& out) const;
    bool textStyleAt(const TCursor& position, FontStyle& out) const;
    const FontDesc& getDefaultFontDesc() const { return m_defaultFont; }
    const FontStyle& getDefaultTextStyle() const { return m_defaultStyle; }
    void setDefaultFontDesc(const FontDesc& font);
    void setDefaultTextStyle(const FontStyle& style);
    void setBounds(const FRect& rect);
    const FRect& bounds() const { return m_bounds; }
    bool getWordRange(std::int32_t n, TSelection& outRange) const;
    // Every row of every paragraph the range touches.
    void setHAlign(const TSelection& range, std::int32_t value);
    void setBackgroundColor(const TSelection& range, Colour colour);
    void setBold(const TSelection& range, bool on);
    void setItalic(const TSelection& range, bool on);
    void setStrikeThrough(const TSelection& range, bool on);
    void setUnderline(const TSelection& range, bool on);
    void setReadOnly(const TSelection& range, bool on);
    void setFontDescriptor(const TSelection& range, const FontDesc& font);
    void setFaceName(const TSelection& range, const TWString& name);
    void setPointSize(const TSelection& range, std::int32_t size);
    void setLeading(const TSelection& range, std::int32_t leading);
    void setTextColor(const TSelection& range, Colour colour);
    void applyTextStyle(const TSelection& range, const FontStyle& style);

    bool isLayoutDirty() const { return m_layoutDirty != 0; }
    std::int32_t firstDirtyRow() const { return m_firstDirtyRow; }
    void setLayoutSuspended(bool on) { m_layoutSuspended = on ? 1 : 0; }

protected:
    // The positions between two rows: one in this body, none where a line end is a character.
    virtual std::int32_t rowSeparator() const { return 1; }
    using RowState = std::int32_t (TRow::*)(const TSelection&) const;
    std::int32_t stateOver(const TSelection& range, RowState state) const;
    // Splits the row at the position for a line break or a tab: the tail of the
    // split run and the runs after it go to a new row after it.
    bool splitRowAt(const TCursor& position, bool forTab);
    // The row holding the position (the last row's end when none) inserts;
    // after a change line breaks split rows and the layout is redone from there.
    bool insertInRow(const TCursor& position, const std::function<bool(TRow&, const TCursor&)>& insert);
    // Splits the row's runs at their line breaks and the row after each run that
    // ends its line; answers the rows it became.
    std::int32_t splitRowAtBreaks(std::int32_t index);
    // A row whose runs are all gone leaves the body.
    void removeRowIfEmpty(TRow* row);
    bool endsLine(const TRow& row) const;
    // The text of the range row by row, with the line breaks when asked.
    void rangeParts(TWWString& out, const TSelection& range, bool breaks, bool crlf) const;

    std::vector<std::unique_ptr<TRow>> m_rows;
    FRect m_bounds;
    std::int32_t m_layoutDirty = 1;
    std::int32_t m_firstDirtyRow = -1;
    FontStyle m_defaultStyle;
    FontDesc m_defaultFont;
    std::uint8_t m_layoutSuspended = 0;
};

} // namespace TW
