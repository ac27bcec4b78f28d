#pragma once
// The row of the aligned model: runs of that model (TText2, TGraphic2, TTab)
// aligned left, centred or right inside the width the row was laid out in, tab
// runs at their stops; runs stay apart when added and merge only on request, a
// range is formatted run by run, and new text takes the format of the row above.
#include "richtext/TRow.h"

namespace TW {

// A stored alignment byte; values outside 0 to 2 place as 0.
std::int32_t readAlignmentByte(Storage& storage);

class TRow2 : public TRow {
public:
    TRow2() = default;
    TRow2(const TRow2& other);

    std::unique_ptr<TRow> clone() const override { return std::make_unique<TRow2>(*this); }
    // As the plain row, and the layout rectangle becomes the params' area.
    void measure(const TLayoutParams& params) override;
    // Right of a row that ends its line: the position before the line end.
    bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& out, bool whole) override;
    void layoutRuns(const FloatPoint& origin) override;
    void normalizeRuns() override;
    void mergeRunsFrom(std::int32_t first, std::int32_t count) override;
    // An empty row's first run takes the format of the row above's last run, else
    // the owner body's defaults; the body is then laid out again.
    TRun* getLastRun() override;
    // -1 for an empty row and when no run holds the position.
    std::int32_t findRunRange(const TCursor& position, TSelection* outRange) const override;
    std::int32_t findRunAt(const TCursor& position, TCursor* out) const override;
    // Without merging.
    void prependRun(std::unique_ptr<TRun> run) override;
    void appendRun(std::unique_ptr<TRun> run) override;
    // The run holding the position takes the typing; a run that refuses it hands it
    // to the next run, or to a new text run of its format. False beyond the row.
    bool insertText(const TCursor& position, const TWWString& text) override;
    bool insertChar(const TCursor& position, char16_t ch) override;
    // A run left empty is removed. False beyond the row.
    bool deleteChar(const TCursor& position) override;
    // The caret box of the run holding the position; an empty row makes its first run for the font.
    void charRect(const TCursor& anchor, const TCursor& position, FRect& outRect,
                  std::int32_t& outLineHeight) override;
    // The range's runs merge into one that takes the text (a text run of its format in place of a
    // tab or a graphic). True only when an empty row got its first run.
    bool replaceRange(const TSelection& range, const TWWString& text) override;
    // The range's runs are split off and deleted; a last text run leaves its format to the row.
    bool deleteRange(const TSelection& range) override;
    // Before or after the run holding the position, or inside it cut in two; appended otherwise.
    bool insertRun(const TCursor& position, std::unique_ptr<TRun> run) override;
    // An empty run leaves the row (no line end is handed on); a text run's format becomes the row's.
    void removeRunIfEmpty(TRun* run) override;
    // Kind 0 a TText2, 2 a TGraphic2, 4 a TTab.
    std::unique_ptr<TRun> createRun(std::int32_t kind) const override;
    // The row's record, then the horizontal alignment as one byte.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;

    // The runs of the range, each cut off as a run of its own (never merged).
    void splitRange(const TSelection& range, std::vector<TRun*>& outRuns);
    // Appends the text of the runs after first and before stop to first.
    void mergeRunRange(std::int32_t first, std::int32_t stop);
    const FRect& layoutRect() const { return m_layoutRect; }
    const FRect* alignedArea() const override { return &m_layoutRect; }

protected:
    // The run that takes typing at the position and the position within it; null beyond the row.
    TRun* typingRun(const TCursor& position, TCursor& at);
    // Formats go to every run of the range, each split off on its own.
    void runsToFormat(const TSelection& range, std::vector<TRun*>& outRuns) override { splitRange(range, outRuns); }

private:
    FRect m_layoutRect;
};

} // namespace TW
