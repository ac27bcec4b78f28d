#pragma once
// The common base of the rich-text model: a text body holds rows, a row holds
// runs, and all three answer the same operations (text of a range, words,
// measuring, drawing, editing) so an editor can treat them alike. TRun is the
// base of every run: its flags, its bounds once laid out, and two owner words.
// Main thread only.
#include "foundation/Geometry.h"
#include "foundation/TWString.h"
#include "graphics/TSelection.h"
#include "scenegraph/PropertyRecords.h"

#include <cstdint>
#include <map>
#include <memory>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class Storage;
class TTextRenderContext;

// The record an edit control or a list box hands to measure: the area the text
// is laid into, the caller's own pointer (its caret), the rows to measure (first
// -1: all of them) and the tab unit (a stop every unit x 10 drawing units).
struct TLayoutParams {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    void* caller = nullptr;
    std::int32_t firstRow = -1;
    std::int32_t rowCount = 0;
    std::int32_t tabUnit = 5;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// Each scene node of a cloned subtree to its clone.
using NodeCloneMap = std::map<const ISceneGNode*, ISceneGNode*>;

class TBase {
public:
    virtual ~TBase() = default;

    // Rebinds graphic runs to the clones of their nodes.
    virtual void resolveResources(const NodeCloneMap& map) = 0;
    virtual void getRangeText(TWWString& out, const TSelection& range) const = 0;
    virtual void getText(TWWString& out) const { getRangeText(out, TSelection(0, length() + 1)); }
    virtual std::int32_t wordCount() const = 0;
    virtual bool getWord(std::int32_t n, TWWString& out, TSelection& outRange) const = 0;
    // Adds to count the words that start before the position; offset: where the
    // position lies in its word.
    virtual bool wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count, std::int32_t& offset,
                        bool flag) const = 0;
    virtual void charRect(const TCursor& from, const TCursor& to, FRect& outRect, std::int32_t& outLineHeight) = 0;
    virtual void draw(TTextRenderContext& context) = 0;
    virtual void measure(const TLayoutParams& params) = 0;
    // The editing operations answer true when the model changed.
    virtual bool appendText(const TWWString& text) = 0;
    virtual bool appendChar(char16_t ch) = 0;
    virtual bool replaceRange(const TSelection& range, const TWWString& text) = 0;
    virtual bool insertText(const TCursor& position, const TWWString& text) = 0;
    virtual bool insertChar(const TCursor& position, char16_t ch) = 0;
    virtual bool deleteRange(const TSelection& range) = 0;
    virtual bool deleteChar(const TCursor& position) = 0;
    virtual bool deleteLastChar() = 0;
    virtual std::int32_t length() const = 0;
};

// The two words a run's owner keeps on it; the model only stores them.
struct TRunOwner {
    std::uintptr_t first = 0;
    std::uintptr_t second = 0;
    friend bool operator==(const TRunOwner&, const TRunOwner&) = default;
};

namespace RunKind {
inline constexpr std::int32_t Text = 0;
inline constexpr std::int32_t Graphic = 2;
inline constexpr std::int32_t Tab = 4;
} // namespace RunKind

class TRun : public TBase {
public:
    TRun() = default;
    // Flags and bounds; the owner words stay with the original.
    TRun(const TRun& other);
    TRun& operator=(const TRun& other);

    std::int32_t wordCount() const override { return 0; }

    virtual std::unique_ptr<TRun> clone() const = 0;
    virtual bool overwriteFrom(const TWWString& text, const TSelection& range) = 0;
    virtual bool setText(const TWWString& text) = 0;
    virtual void setTextStyle(const FontStyle& style) = 0;
    virtual void setFontDescriptor(const FontDesc& font) = 0;
    virtual void setBold(bool on) = 0;
    virtual void setItalic(bool on) = 0;
    virtual void setStrikeThrough(bool on) = 0;
    virtual void setUnderline(bool on) = 0;
    virtual void setTextColor(Colour colour) = 0;
    // Answers whether the style is transparent afterwards.
    virtual bool setBackgroundColor(Colour colour) = 0;
    virtual void setFaceName(const TWString& name) = 0;
    virtual void setPointSize(std::int32_t size) = 0;
    virtual void setLeading(std::int32_t leading) = 0;
    virtual void setReadOnly(bool on) { m_readOnly = on; }
    // The bounds' left-top corner goes to the point; their size stays.
    virtual void setPosition(const FloatPoint& point);
    virtual void setOwner(const TRunOwner& owner) { m_owner = owner; }
    virtual bool isMergeable() const = 0;
    virtual bool canMergeWith(const TRun& other, bool appending) const = 0;
    virtual bool acceptsTyping() const = 0;
    virtual void getBounds(FRect& out) const { out = m_bounds; }
    virtual std::int32_t getWidth() const = 0;
    virtual std::int32_t getHeight() const = 0;
    // The line height; the ascent and descent through the out values.
    virtual std::int32_t getLineMetrics(std::int32_t& outAscent, std::int32_t& outDescent) = 0;
    virtual std::int32_t getKind() const = 0;
    virtual bool hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outCursor, bool whole) = 0;
    virtual void getRangeRect(const TSelection& range, FRect& outRect) = 0;
    virtual const FontStyle& getTextStyle() const = 0;
    virtual const FontDesc& getFontDescriptor() const = 0;
    virtual bool isMarked() const { return m_marked; }
    virtual void setMarked(bool on) { m_marked = on; }
    virtual bool isReadOnly() const { return m_readOnly; }
    virtual void getOwner(TRunOwner& out) const { out = m_owner; }
    // Character searches; -1 when nothing is found.
    virtual std::int32_t findChar(char16_t ch, std::int32_t from) const = 0;
    virtual std::int32_t findLastCharFrom(char16_t ch, std::int32_t from) const = 0;
    virtual std::int32_t findFirstNotChar(char16_t ch, std::int32_t from) const = 0;
    virtual std::int32_t findLastNotChar(char16_t ch, std::int32_t from) const = 0;
    // Ahead of a write: the run's font and style into the file's tables.
    virtual void registerFontAndStyle(INodeRecordFile& file) = 0;
    // The flag bytes: newline, tabs, and read-only (stored from RunFormat::ReadOnly on).
    virtual void Write(INodeRecordFile& file, Storage& storage);
    virtual void Read(INodeRecordFile& file, Storage& storage);
    virtual void makeLowerCase() { }
    // What stands for the run in a row's search text.
    virtual void getDisplayText(TWWString& out) const { getText(out); }
    // The part from index on as a new run, or null.
    virtual std::unique_ptr<TRun> splitAt(std::int32_t index) = 0;
    // The word-wrap step: the tail that does not fit the room, or null. lineRect
    // is the whole row (null when unknown).
    virtual std::unique_ptr<TRun> splitToFit(const FRect& rect, const FRect* lineRect) = 0;
    virtual std::int32_t countFittingChars(const FRect& rect) = 0;

    bool hasNewline() const { return m_newline; }
    void setNewline(bool on) { m_newline = on; }
    bool hasTabs() const { return m_tabs; }
    void setTabs(bool on) { m_tabs = on; }
    const FRect& bounds() const { return m_bounds; }
    // A zero rectangle: the next measure lays the run out again.
    void clearBounds() { m_bounds = FRect{}; }

protected:
    bool m_readOnly = false;
    bool m_newline = false;
    bool m_marked = false;
    bool m_tabs = false;
    FRect m_bounds;
    TRunOwner m_owner;
};

// File versions at which the stored runs changed.
namespace RunFormat {
inline constexpr std::uint32_t ReadOnly = 0x90014; // from here: the read-only byte
} // namespace RunFormat

} // namespace TW
