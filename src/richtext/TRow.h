#pragma once
// A row: one line of formatted text, an ordered list of owned runs laid side by
// side on a common baseline. The text body keeps its text as rows and asks
// them to wrap to its width, to pull runs up from the next row when there is
// room, to place and draw their runs and to format ranges. A row maps its
// positions (the runs' positions one after another) to runs, isolates a range
// into one run so that a format can be set on it, merges neighbouring runs of
// equal format, splits runs at line breaks, and writes and reads itself.
// Main thread only.
#include "richtext/TBase.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace TW {

class TRow;

// The rows a reflow works on, in reading order; the rows it makes are owned
// by `created` until the caller takes them.
struct TRowReflow {
    std::deque<TRow*> rows;
    std::vector<TRow*> removedRows;
    std::vector<std::unique_ptr<TRow>> created;
};

// File versions at which stored rows changed.
namespace RowFormat {
inline constexpr std::uint32_t NoLegacyUpgrade = 0x30002; // below: CR splits and tab marks on read
inline constexpr std::uint32_t RunKinds = 0x80009;        // above: each run's kind is stored
} // namespace RowFormat

class TRow : public TBase {
public:
    TRow();
    // Alignment, height, owner, style and font; the runs cloned except empty
    // ones without a line end; the position back at (0, 0).
    TRow(const TRow& other);
    TRow& operator=(const TRow&) = delete;
    ~TRow() override;

    // TBase.
    void resolveResources(const NodeCloneMap& map) override;
    void getRangeText(TWWString& out, const TSelection& range) const override;
    void getText(TWWString& out) const override;
    std::int32_t wordCount() const override;
    bool getWord(std::int32_t n, TWWString& out, TSelection& outRange) const override;
    bool wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count, std::int32_t& offset,
                bool flag) const override;
    void charRect(const TCursor& anchor, const TCursor& position, FRect& outRect,
                  std::int32_t& outLineHeight) override;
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

    // Row operations.
    virtual std::unique_ptr<TRow> clone() const { return std::make_unique<TRow>(*this); }
    virtual bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& out, bool whole);
    // Leaves in the row what fits the rectangle's width and moves the rest, in
    // order, into overflow.
    virtual void wrapToWidth(const FRect& rect, std::vector<std::unique_ptr<TRun>>& overflow);
    // Places the runs from the origin so that they share the tallest runs' baseline.
    virtual void layoutRuns(const FloatPoint& origin);
    // The area an aligned row aligns its runs in (its last measure's); none for a plain row.
    virtual const FRect* alignedArea() const { return nullptr; }
    const FloatPoint& getPosition() const { return m_position; }
    virtual void normalizeRuns() { }
    virtual void mergeRunsFrom(std::int32_t, std::int32_t) { }
    // The last run; an empty row makes a text run first.
    virtual TRun* getLastRun();
    // The index of the first run whose extent (ends included) holds the
    // position, else the last run's; 0 for (0, 0) or an empty row.
    virtual std::int32_t findRunRange(const TCursor& position, TSelection* outRange) const;
    virtual std::int32_t findRunAt(const TCursor& position, TCursor* out) const;
    // A negative index counts back from the end; null beyond the runs.
    virtual TRun* getRunAt(std::int32_t i) const;
    virtual void prependRun(std::unique_ptr<TRun> run);
    // prependRun of every run, the last first; the list is left empty.
    void prependRuns(std::vector<std::unique_ptr<TRun>>& runs);
    virtual void appendRun(std::unique_ptr<TRun> run);
    virtual bool insertRun(const TCursor& position, std::unique_ptr<TRun> run);
    virtual void applyTextStyle(const FontStyle& style, const TSelection& range);
    virtual void setRowTextStyle(const FontStyle& style) { m_style = style; }
    virtual void applyFontDescriptor(const FontDesc& font, const TSelection& range);
    virtual void setRowFontDescriptor(const FontDesc& font) { m_font = font; }
    virtual void applyReadOnly(const TSelection& range, bool on);
    virtual void applyBold(const TSelection& range, bool on);
    virtual void applyItalic(const TSelection& range, bool on);
    virtual void applyStrikeThrough(const TSelection& range, bool on);
    virtual void applyUnderline(const TSelection& range, bool on);
    virtual void applyTextColor(const TSelection& range, Colour colour);
    virtual void applyBackgroundColor(const TSelection& range, Colour colour);
    virtual void applyFaceName(const TSelection& range, const TWString& name);
    virtual void applyPointSize(const TSelection& range, std::int32_t size);
    virtual void applyLeading(const TSelection& range, std::int32_t leading);
    // 0 none, 1 some, 2 all of the runs that overlap the range inside.
    virtual std::int32_t getReadOnlyState(const TSelection& range) const;
    virtual std::int32_t getBoldState(const TSelection& range) const;
    virtual std::int32_t getItalicState(const TSelection& range) const;
    virtual std::int32_t getStrikeThroughState(const TSelection& range) const;
    virtual std::int32_t getUnderlineState(const TSelection& range) const;
    virtual void registerFontAndStyle(INodeRecordFile& file);
    virtual void Write(INodeRecordFile& file, Storage& storage);
    // Throws IException (corrupt file) for a run kind the row cannot make and
    // for a run count larger than the bytes left.
    virtual void Read(INodeRecordFile& file, Storage& storage);
    // Removes and deletes the run when it is empty; a text run leaves its
    // format to the row, so typing goes on in it.
    virtual void removeRunIfEmpty(TRun* run);
    // The runs that the range overlaps with their extents; an empty range keeps
    // only the last (on a boundary, the later run).
    virtual void collectRunsInRange(std::vector<TRun*>& outRuns, std::vector<TSelection>& outRanges,
                                    const TSelection& range) const;
    // Kind 0 a text run, 2 a graphic run, in the row's format; null otherwise.
    virtual std::unique_ptr<TRun> createRun(std::int32_t kind) const;
    // The runs' display texts ("X" for a graphic).
    virtual void getDisplayText(TWWString& out) const;
    // Cuts a run's text at a run-relative range: 1 all of it, 2 its start, 3 its
    // end, 4 its inside. Answers the case.
    virtual std::int32_t cutRunText(TRun& run, const TSelection& range, TWWString& outSelected,
                                    TWWString& outAfter) const;

    // Further operations.
    std::uint32_t getRowHeight();
    std::int32_t getContentWidth(bool& endsLine) const;
    const FontDesc& getFontDescriptorInRange(const TSelection& range, bool& uniform) const;
    const FontStyle& getTextStyleInRange(const TSelection& range, bool& uniform) const;
    void getRowRangeRect(const TCursor& anchor, const TSelection& range, FRect& outRect);
    // Makes the range exactly one run and answers it (null when it touches no run).
    TRun* isolateRange(const TSelection& range);
    // Ends the line at every CR, LF or CR LF inside a run's text, once each.
    void splitAtLineBreaks();
    void markTabRuns();
    void upgradeLegacyRow(INodeRecordFile& file);
    std::unique_ptr<TRun> removeRunAt(std::int32_t i);
    // Moves the source's runs from the index on to this row's end, merging with nothing.
    void moveRunsFrom(TRow& source, std::int32_t index);
    // Puts the run at the index as it is, merging with nothing.
    void insertRunAt(std::int32_t i, std::unique_ptr<TRun> run);
    void clearRuns();
    std::int32_t runCount() const { return std::int32_t(m_runs.size()); }
    std::int32_t indexOfRun(const TRun* run) const;

    // Wraps and pulls up the rows of the list: true when runs moved down.
    static bool reflowRows(const TLayoutParams& params, const FRect& rect, TRowReflow& reflow);
    // The list's first row, or a new one put at its front (owned by `created`).
    static TRow* firstRowOrNew(TRowReflow& reflow, const TRow& like, bool& made);

    std::int32_t horizontalAlignment() const { return m_hAlign; }
    void setHorizontalAlignment(std::int32_t align) { m_hAlign = align; }
    std::uint32_t height() const { return m_height; }
    TBase* owner() const { return m_owner; }
    void setOwner(TBase* owner) { m_owner = owner; }
    const FontStyle& rowTextStyle() const { return m_style; }
    const FontDesc& rowFontDescriptor() const { return m_font; }

protected:
    using RunPlacer = std::function<void(TRun& run, const FloatPoint& at, float rowHeight)>;
    // The tallest runs at the row's bottom and every run on their baseline, from startX on.
    void placeOnBaseline(const FloatPoint& origin, float startX, const RunPlacer& place);
    using RunProperty = bool (*)(const TRun&);
    std::int32_t formatState(const TSelection& range, RunProperty has) const;
    // The first run whose extent (ends included) holds the position, or -1.
    std::int32_t runHolding(const TCursor& position, TSelection* outRange) const;
    // The index of the one run an empty range at the position touches (its
    // offset in that run), or -1 when none or several.
    std::int32_t soleRunAt(const TCursor& position, std::int32_t& offset) const;
    // A graphic just put at the index takes the format of the run before it, or after it when first.
    void formatPlacedGraphic(std::int32_t placed);
    // The run in the row's font and style.
    std::unique_ptr<TRun> inRowFormat(std::unique_ptr<TRun> run) const;
    // The runs a format of the range goes to: the isolated range's one run.
    virtual void runsToFormat(const TSelection& range, std::vector<TRun*>& outRuns);
    template <class Change>
    void applyToRange(const TSelection& range, Change change);
    std::int32_t startOf(std::int32_t index) const;

    std::vector<std::unique_ptr<TRun>> m_runs;
    std::int32_t m_hAlign = 0;
    std::uint32_t m_height = 0;
    FloatPoint m_position;
    TBase* m_owner = nullptr;
    FontStyle m_style;
    FontDesc m_font;
};

} // namespace TW
