#pragma once
// The rich multi-line text control: reading passages with word highlighting,
// answer boxes, formatted notes. Its text is a body of rows of runs (the aligned
// body for content of version 1 and up, the plain body for the oldest) that
// wraps to the control's width, scrolls by rows with the wheel and an optional
// "Scrollbar" child, highlights a word at a time and takes children as inline
// graphics at the caret. Every change of the text goes through the undoable
// commands. Main thread only.
#include "foundation/MNotificationSender.h"
#include "richtext/TCol2.h"
#include "richtext/TText.h"
#include "ui/IEditControl.h"
#include "ui/MLECommands.h"

#include <memory>

namespace TW {

class ISequence;
class THiLiteWordEffect;
class UIScrollbar;

// The property kinds of collectRunProperties.
namespace RunProperty {
inline constexpr std::int32_t ReadOnly = 0, Bold = 1, Italic = 2, StrikeThrough = 3, Underline = 4;
inline constexpr std::int32_t BackgroundColour = 5, TextColour = 6, FaceName = 7, PointSize = 8, Leading = 9;
inline constexpr std::int32_t Style = 10, Font = 11;
} // namespace RunProperty

// One value per run touched, in the vector of the asked kind only.
struct RunPropertyList {
    std::vector<bool> readOnly, bold, italic, strikeThrough, underline;
    std::vector<Colour> backgroundColours, textColours;
    std::vector<TWString> faceNames;
    std::vector<std::int32_t> pointSizes, leadings;
    std::vector<FontStyle> styles;
    std::vector<FontDesc> fonts;

    // The vector of a kind, as its element type.
    template <std::int32_t Kind>
    auto& of()
    {
        if constexpr (Kind == RunProperty::ReadOnly) return readOnly;
        else if constexpr (Kind == RunProperty::Bold) return bold;
        else if constexpr (Kind == RunProperty::Italic) return italic;
        else if constexpr (Kind == RunProperty::StrikeThrough) return strikeThrough;
        else if constexpr (Kind == RunProperty::Underline) return underline;
        else if constexpr (Kind == RunProperty::BackgroundColour) return backgroundColours;
        else if constexpr (Kind == RunProperty::TextColour) return textColours;
        else if constexpr (Kind == RunProperty::FaceName) return faceNames;
        else if constexpr (Kind == RunProperty::PointSize) return pointSizes;
        else if constexpr (Kind == RunProperty::Leading) return leadings;
        else if constexpr (Kind == RunProperty::Style) return styles;
        else return fonts;
    }
};

// What a word click or a word hit finds: the word (8-bit), the character at the
// offset (empty past the word), the 1-based word index, the offset in the word and
// the word's range.
struct MLEWordHit {
    TWString word;
    TWString character;
    std::int32_t index = 0;
    std::int32_t offset = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
};

// A speech record's word names and durations (ms), in spoken order.
struct MLESpeechTimings {
    std::vector<TWString> names;
    std::vector<std::int32_t> durations;
};

// The segment [from, to) (ms) of the sequence's child at index child that the
// n-th "highlightNextWord" marker of the timings covers; false when nothing plays.
struct MLEReadAlongSegment {
    std::int32_t child = -1;
    std::int32_t from = 0;
    std::int32_t to = 0;
};
bool findReadAlongSegment(const MLESpeechTimings& timings, const std::vector<std::int32_t>& holds, std::int32_t n,
                          MLEReadAlongSegment& out);

// The runs of a range with the part of the range each covers.
using MLERunPairs = std::vector<std::pair<TRun*, TSelection>>;

class UIMultiLineEdit : public IEditControl, public MNotificationSender {
public:
    static constexpr std::uint16_t kAllowScaling = 0x80;
    static constexpr std::int32_t kQueryEdit = 16;
    static constexpr std::int32_t kDefaultMaxChars = 10240;
    static constexpr Colour kDirectionsColour = 0xFFB2B2B2u;

    explicit UIMultiLineEdit(const char* name = "MLE");
    UIMultiLineEdit(const UIMultiLineEdit& other);
    ~UIMultiLineEdit() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void registerStrings(INodeRecordFile& file) override;
    void Reset() override;
    bool updateBounds(UpdateFrame& frame) override;
    void invalidate(DirtyList& dirty) override;
    void Update(UpdateFrame& frame) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    std::int32_t GetCursorType() const override;
    int QueryInterface(std::int32_t kind, void** out) override;
    void Dump(int indent) override;
    bool tracksDirtyArea() const override { return true; }
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    bool AddChild(ISceneGNode* node, std::int32_t index = -1) override;
    bool setFocused(bool focused) override;
    void onSizeChanged(float width, float height) override;
    bool OnCommand(ToolCommand& command) override;
    void getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const override;
    bool wantsTextInput() const override { return true; }
    void moveBy(float dx, float dy, bool force) override;
    // Version 0 in SizeTo mode 0: each edge rounded away from zero.
    FRect getRect(std::int32_t kind) const override;

    // --- The editing interface (the layout is refreshed before the body is read).
    std::int32_t getLength() const override;
    const FontDesc* getFontDesc() const override;
    void setFontDesc(const FontDesc& font) override;
    const FontStyle* getFontStyle() const override;
    void setFontStyle(const FontStyle& style) override;
    std::int32_t getMaxChars() const override { return m_maxChars; }
    void setMaxChars(std::int32_t count) override;
    void setReadOnly(bool on) override;
    bool isReadOnly() const override { return m_readOnly; }
    std::int32_t getFlags() const override { return m_muFlags; }
    void setFlags(std::int32_t flags) override { m_muFlags = flags; }
    void setCaret(const TCursor& caret) override;
    void setScrollOrigin(const TCursor& origin, bool updateBar) override;
    void setSelection(const TSelection& selection) override;
    // Removes the range (when it holds no read-only text) and inserts the text at
    // the caret, both as commands; then "OnTextChanged".
    void replaceRange(const TWWString& text, const TSelection& range) override;
    void getRangeText(TWWString& out, const TSelection& range) const override;
    void caretGeometry(FloatPoint& topLeft, float& height) override;
    // The caret's character rectangle from the scroll origin; version 0 scrolls a row to keep it inside.
    void caretRect(const TCursor& caret, FRect& out);
    bool hitTest(const FloatPoint& point, TCursor& out, bool whole) override;
    // Version 0 counts a position per line break.
    void moveCursor(TCursor& cursor, std::int32_t delta) const override;

    // --- Control operations.
    bool acceptsCaret() const;
    void setAcceptCursor(bool on);
    void setEditDirections(const TWWString& text);
    void setAllowScalingAndRotation(bool on);
    bool allowScalingAndRotation() const { return (m_options & kAllowScaling) != 0; }
    void highlightRange(const TSelection& range);
    // The n-th word (1-based) highlighted; n + 1, or 0 when there is no such word.
    std::int32_t highlightWord(std::int32_t n);
    void positionTextCursor();
    void revealCaret();
    void updateScrollBar();
    bool contentOverflows();
    void syncTextRect();
    void textChanged();
    // The wheel's amount: a row per 10 units, the rest kept for the next event of the same sign.
    void onWheel(std::int32_t amount);

    // --- Commands and history.
    // Executed and kept (the open group, else the history); false (and deleted) when it refused.
    bool executeCommand(std::unique_ptr<MLECommand> command);
    void beginGroup();
    void endGroup();
    void undo();
    void redo();
    void clearHistory();
    MLECommandHistory& history() { return m_history; }

    // --- Services of the commands.
    // The active body, laid out.
    TCol& body();
    const TCol& body() const;
    // Layout needed and redraw needed.
    void markChanged()
    {
        m_layoutDirty = m_redrawPending = true;
        markForRedraw();
    }
    void refreshLayout() const;
    std::int32_t tabSize() const { return m_tabSize; }
    // Clones of the runs in the range, cut to it.
    void copyRunsInRange(MLERunList& out, const TSelection& range) const;
    std::int32_t rowCount() const;

    // --- Queries.
    // The runs the range touches, in text order, and the kind's value of each.
    void collectRunProperties(RunPropertyList& out, std::int32_t kind, const TSelection& range, MLERunPairs& runs);
    void getTextStyles(const TSelection& range, MLERunPairs& runs, std::vector<FontStyle>& styles);
    // The horizontal alignment of each row the range touches, with the rows' extents.
    void getRowAlignments(const TSelection& range, std::vector<TSelection>& rows, std::vector<std::int32_t>& out);

    // --- State.
    std::int32_t version() const { return m_version; }
    std::int32_t bodyKind() const { return m_bodyKind; }
    bool layoutDirty() const { return m_layoutDirty; }
    std::int32_t highlightedWord() const { return m_highlightedWord; }
    bool highlightActive() const { return m_highlightActive; }
    const THiLiteWordEffect* highlightEffect() const { return m_highlightEffect.get(); }
    UIScrollbar* scrollBar() const;
    std::int32_t wheelSum() const { return m_wheelSum; }
    const FRect& textRect() const { return m_textRect; }
    const TWWString& editDirections() const { return m_editDirections; }
    bool bgTransparent() const { return m_bgTransparent; }
    Colour controlBGColor() const { return m_controlBGColor; }
    bool ignoreHLBGColor() const { return m_ignoreHLBGColor; }
    bool ignoreHLTextColor() const { return m_ignoreHLTextColor; }
    bool trackWordClicks() const { return m_trackWordClicks; }
    bool prefilter() const { return m_prefilter; }
    bool autoHLScroll() const { return m_autoHLScroll; }
    // Whether the directions are what an empty body shows.
    bool showsDirections() const;

    // Version 2 characters: Tab, Backspace, Escape, and typing (Enter a line break) against
    // MaxChars and read-only text, each change a command followed by "OnTextChanged".
    virtual bool onChar(IEvent* event);
    // "SLEditKeyTab"; with TabStop off and the edit focus a tab goes in by command.
    virtual bool onTab();
    // Read-only counts only outside run mode 1.
    bool effectiveReadOnly() const;
    // Version 2 keys: navigation (Shift extends the selection), Ctrl+End/Home/A, Delete by command.
    virtual bool onKeyDown(IEvent* event);
    // The left button ends a drag selection; Ctrl+A, C, X and V act on release. Never handled.
    virtual bool onKeyUp(IEvent* event);
    // The left button: a word click, else the caret to the point. Never handled.
    virtual bool onButtonDown(IEvent* event);
    // The selection follows the pointer while the left button is held. Never handled.
    virtual bool onDrag(IEvent* event);
    // While selecting: the end of the selection at the old caret moves to the new one.
    void extendSelectionTo(const TCursor& caret, const TCursor& oldCaret);
    bool selecting() const { return m_selecting; }
    // Versions 0 and 1: the body changes directly, outside the history.
    virtual bool onKeyDownLegacy(IEvent* event);
    virtual bool onCharLegacy(IEvent* event);
    bool onTabLegacy();
    bool onEnterLegacy();

    // --- Queries for scripts.
    // The word under the point (screen coordinates); the fields stay as they were off the words.
    bool wordHitAt(const FloatPoint& point, MLEWordHit& out);
    // The whole text replaced outside the history, then "OnTextChanged".
    void setTextDirect(const TWWString& text);
    // Plays the part of the sequence's sound that belongs to the n-th marked word.
    void playWordSound(ISequence* sequence, const MLESpeechTimings& timings, std::int32_t n);

private:
    // A script call that may throw: false (logged) when it did; an open group is
    // taken back and dropped then.
    bool callScript(NameAtom method, const std::vector<IVariant>& args, IVariant* result = nullptr);
    // The prefiltered character: the first of the script's text, 0 for an empty one.
    bool prefilterChar(IEvent* event, char16_t& code);
    // Whether a character may go in at the position: a writable neighbour on either side.
    bool neighbourAllows(std::int32_t at, std::int32_t length);
    // The range's text with CR LF for each line break inside it.
    void clipboardText(TWWString& out, const TSelection& range);
    // Clipboard text at the caret (over the selection), cut to the room; whether the text changed.
    bool pasteClipboard();
    // After a character put in directly at the position: it is made writable, the caret moves on.
    void afterDirectInsert(std::int32_t at);
    // Backspace of versions 0 and 1 at a row start: the rows joined; false elsewhere.
    bool joinRowAtCaret();
    // The caret moved a row up (-1) or down (+1), the view following.
    void moveCaretVertically(TCursor& c, std::int32_t direction);
    // Where End, Home, Left, Right, Up and Down take the cursor; false for other keys.
    bool navigationTarget(std::int32_t key, TCursor& c);
    // The end of the caret's row, before its line break.
    std::int32_t rowEndOf(const TCursor& c);
    // The word at a body position; false off the words.
    bool wordAtPosition(const TCursor& position, MLEWordHit& out);
    // The screen point in the text's coordinates.
    FloatPoint localPoint(const IEvent* event) const;
    bool bodyEmpty() const;
    // A new empty body of the kind the version selects.
    void recreateBody(std::int32_t version);
    bool isKeyboardFocus() const;
    bool isEditFocus() const;
    // The runs the selection touches, or none.
    std::int32_t selectionRuns(std::vector<TRun*>& runs, std::vector<TSelection>& ranges);
    void applyToSelection(const FontStyle* style, const FontDesc* font);

    FRect m_textRect;
    mutable TCursor m_displayOrigin;
    std::int32_t m_tabSize = 5;
    TWWString m_editDirections;
    mutable TText2 m_directionsText;
    std::int32_t m_bodyKind = 2;
    std::unique_ptr<TCol> m_body;
    mutable bool m_layoutDirty = true;
    // The frame of the last layout.
    mutable bool m_laidOut = false;
    mutable FRect m_laidOutRect;
    mutable std::int32_t m_laidOutTabSize = 0;
    mutable TCursor m_laidOutOrigin;
    bool m_redrawPending = true;

    std::int32_t m_muFlags = 1;
    std::int32_t m_maxChars = kDefaultMaxChars;
    bool m_readOnly = true;
    bool m_trackWordClicks = false;
    bool m_ignoreHLBGColor = false;
    bool m_ignoreHLTextColor = true;
    bool m_autoHLScroll = false;
    bool m_bgTransparent = false;
    Colour m_controlBGColor = 0xFFFFFFFFu;
    bool m_acceptCursor = false;
    bool m_prefilter = false;
    std::int32_t m_version = 2;
    bool m_highlightActive = false;
    std::int32_t m_minLines = -1;
    std::int32_t m_maxLines = -1;
    std::int32_t m_highlightedWord = 0;
    std::uint32_t m_scrollBar = 0;
    bool m_scrollBarDirty = true;
    std::int32_t m_pendingScrollRows = 0;
    std::unique_ptr<THiLiteWordEffect> m_highlightEffect;
    std::int32_t m_wheelSum = 0;
    bool m_caretRevealPending = false;
    MLECommandHistory m_history;
    std::unique_ptr<MLECommandSequence> m_openGroup;
    bool m_childInsertEnabled = true;
    bool m_selecting = false;
    // The key last pressed with Ctrl held, until its release.
    std::int32_t m_ctrlChordKey = 0;
};

ISceneGNode* makeMultiLineEdit();

} // namespace TW
