#pragma once
// The aligned text body: rows of the aligned model with no separator position
// between them (a line end is a character of the row that ends the line), and a
// vertical alignment of the block of rows. Main thread only.
#include "richtext/TCol.h"

#include <unordered_map>

namespace TW {

class TCol2 : public TCol {
public:
    TCol2() = default;
    TCol2(const TCol2& other);

    std::unique_ptr<TCol> clone() const override { return std::make_unique<TCol2>(*this); }
    // The plain sum of the rows' lengths.
    std::int32_t length() const override;
    void removeAllRows() override;
    void setVAlign(std::int32_t value) override;
    std::int32_t getVAlign() const override { return m_vAlign; }
    // A row's end position belongs to the next row, except at the end of the last row.
    std::int32_t rowIndexOf(const TCursor& position, TSelection* outExtent) const override;
    // No empty extents; not a row ending a line when the range starts at its end.
    void rowsInRange(std::vector<TRow*>& outRows, std::vector<TSelection>& outExtents,
                     const TSelection& range) const override;
    // CRs dropped, a row per LF (ending its line), a last row only when not empty.
    void setText(const TWWString& text) override;
    // A row left empty stays, with an empty run.
    bool deleteChar(const TCursor& position) override;
    std::unique_ptr<TRow> newRow() const override;
    // Stacked as in the plain body, then the block moved down by the vertical alignment.
    // A row whose runs stand where its last placement left them, at the same place, is
    // not laid out again.
    void placeRows(const TCursor* anchor) override;
    // The body's record, then the vertical alignment as one byte.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // The first touched row takes the text whenever there are rows; with none the last row's run does.
    bool replaceRange(const TSelection& range, const TWWString& text) override;
    // As the plain body; after a last line end the text starts a new row.
    bool insertText(const TCursor& position, const TWWString& text) override;
    bool insertChar(const TCursor& position, char16_t ch) override;
    // The next layout wraps every paragraph again, kept ones too (for a change the
    // wrapper cannot see, such as another measuring renderer).
    void invalidateWrap();
    // At the start of a wrapped row the row above ends its line; otherwise the row is cut in two.
    bool insertLineBreak(const TCursor& position) override;
    // At the start of a wrapped row the tab goes to the end of the row above; otherwise into the
    // row (after a last line end, a new one).
    bool insertTab(const TCursor& position, std::int32_t tabSetting) override;
    // The row whose height holds the point answers, whatever the point's x; above: the anchor row,
    // below: the last row.
    bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outPosition, bool extra) override;
    void charRect(const TCursor& anchor, const TCursor& position, FRect& outRect,
                  std::int32_t& outLineHeight) override;
    // By row: row index's extent. Otherwise index counts paragraphs.
    void lineRange(std::int32_t index, TSelection& outRange, bool byRow) const override;
    // Every paragraph wrapped again with the three-mode wrapper (normal, carry, back-up);
    // paragraphs that are still as the last wrap left them at this width are kept as they are,
    // which gives the same rows.
    bool layout(const TLayoutParams& params, std::int32_t firstRow, bool retry, const TCursor* placement) override;
    // The caller's rows measured, then a pending wrap over the caller's own area: the aligned
    // wrap measures and places every row itself, so the plain body's split measuring does not apply.
    void measure(const TLayoutParams& params) override;
    // The row after the paragraph that starts at the row (one ending its line closes it).
    std::int32_t paragraphEnd(std::int32_t first) const;

protected:
    std::int32_t rowSeparator() const override { return 0; }

private:
    // layout's work; rowsMeasured: every row was measured with params just before, so
    // that only the rows wrapped now are measured again.
    bool wrapAndPlace(const TLayoutParams& params, const TCursor* placement, bool rowsMeasured);
    // placeRows; the first asTheyWere rows are as the last layout left them, so that
    // one at the same place as then is not looked at again.
    void place(const TCursor* anchor, std::size_t asTheyWere);
    // After a last line end: a new last row for the text typed there.
    void rowAfterLastLineEnd(const TCursor& position);
    // The paragraph's runs, as one merged list, wrapped into rows at the bounds' width.
    void wrapParagraph(std::vector<std::unique_ptr<TRow>>& out, std::int32_t first, std::int32_t end,
                       const TLayoutParams& params);
    // What the wrapper sees of rows [first, end): their texts, formats, widths and alignments.
    std::uint64_t paragraphStamp(const std::vector<std::unique_ptr<TRow>>& rows, std::size_t first,
                                 std::size_t end, const TLayoutParams& params);

    std::int32_t m_vAlign = 0;
    // The last wrap: its width and, by a paragraph's first row, the stamp of the rows it made.
    float m_wrapWidth = -1.0f;
    std::unordered_map<const TRow*, std::uint64_t> m_wrapped;
    // By row, what its last placement left (its origin, area and alignment and its runs'
    // bounds) and the placing that left it.
    struct Placement {
        std::uint64_t stamp = 0;
        std::uint64_t placing = 0;
        float x = 0.0f, y = 0.0f;
    };
    std::unordered_map<const TRow*, Placement> m_placed;
    std::uint64_t m_placing = 0;
};

} // namespace TW
