#pragma once
// The base of the text-entry components (the single- and multi-line edits): the
// caret, the scroll origin, the selection, the input-method composition span
// and three colours, the editing interface that scripts, keys and the input
// method use, and the input-method mix-in: an installed input-method handler
// drives the focused edit through beginComposition, updateComposition,
// commitResult and endComposition, and hands it the candidate list, which the
// edit announces to the "ImeCandidate" tool. The program installs the
// platform's (PlatformImeHandler). Main thread only.
#include "foundation/TWString.h"
#include "graphics/TSelection.h"
#include "scenegraph/PropertyRecords.h"
#include "ui/UIScreenComponent.h"

#include <cstdint>
#include <vector>

namespace TW {

class IEvent;
class MImeScreenComponent;

// The text of a composition or a result, and the cursor offset inside a composition.
struct ImeComposition {
    TWWString text;
    std::int32_t cursor = 0;
};

// The process-wide input-method handler: it gets the edit's mix-in and the event.
class IImeHandler {
public:
    virtual ~IImeHandler() = default;
    virtual std::int32_t handle(MImeScreenComponent& edit, IEvent* event) = 0;
};
// The installed handler (null: none); returns the one installed before.
IImeHandler* imeHandler();
IImeHandler* setImeHandler(IImeHandler* handler);

class MImeScreenComponent {
public:
    // QueryInterface kind of the mix-in.
    static constexpr std::int32_t kQueryKind = 15;

    virtual ~MImeScreenComponent();
    // To the installed handler; without one the event is ignored (0).
    virtual std::int32_t handleImeEvent(IEvent* event);
    virtual void updateComposition(const ImeComposition& record) = 0;
    virtual void commitResult(const ImeComposition& record) = 0;
    virtual void beginComposition() { m_composing = true; }
    virtual void endComposition() { m_composing = false; }
    virtual void setCandidates(const std::vector<TWWString>& list, std::int32_t selection, std::int32_t pageStart,
                               std::int32_t pageSize);
    virtual void showCandidates() { m_candidatesShown = true; }
    virtual void hideCandidates() { m_candidatesShown = false; }
    virtual void imeReserved1(std::int32_t) {}
    virtual void imeReserved2(std::int32_t) {}
    virtual void getCandidates(std::vector<TWWString>& list, std::int32_t& selection, std::int32_t& pageStart,
                               std::int32_t& pageSize) const;

    bool composing() const { return m_composing; }
    bool candidatesShown() const { return m_candidatesShown; }

private:
    bool m_composing = false;
    bool m_candidatesShown = false;
    std::vector<TWWString> m_candidates;
    std::int32_t m_candidateSelection = 0;
    std::int32_t m_candidatePageStart = 0;
    std::int32_t m_candidatePageSize = 0;
};

class IEditControl : public UIScreenComponent, public MImeScreenComponent {
public:
    static constexpr Colour kDefaultAutoHLText = 0xFF000000u;
    static constexpr Colour kDefaultAutoHLBG = 0xFFFFFF00u;
    static constexpr Colour kDefaultSelectionBG = 0xFF000000u;

    // "SLEditKeyEnter", "SLEditKeyTab", "SLEditMaxSize".
    static NameAtom keyEnterAtom();
    static NameAtom keyTabAtom();
    static NameAtom maxSizeAtom();

    explicit IEditControl(const char* name = nullptr) : UIScreenComponent(name) {}
    // The colours; the cursors, the selection and the composition start afresh.
    IEditControl(const IEditControl& other);
    ~IEditControl() override = default;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    int QueryInterface(std::int32_t kind, void** out) override;
    // Input-method events (kind 4) go to the handler first.
    ISceneGNode* HandleEvent(IEvent* event) override;

    // --- The editing interface.
    virtual std::int32_t getLength() const = 0;
    virtual void editReserved(std::int32_t) {}
    virtual const FontDesc* getFontDesc() const = 0;
    virtual void setFontDesc(const FontDesc& font) = 0;
    virtual const FontStyle* getFontStyle() const = 0;
    virtual void setFontStyle(const FontStyle& style) = 0;
    virtual std::int32_t getMaxChars() const = 0;
    virtual void setMaxChars(std::int32_t count) = 0;
    virtual void setReadOnly(bool on) = 0;
    virtual bool isReadOnly() const = 0;
    virtual std::int32_t getFlags() const = 0;
    virtual void setFlags(std::int32_t flags) = 0;
    virtual void setCaret(const TCursor& caret) = 0;
    virtual void getCaret(TCursor& out) const { out = m_caret; }
    virtual void setScrollOrigin(const TCursor& origin, bool redraw) = 0;
    virtual void getScrollOrigin(TCursor& out) const { out = m_scrollOrigin; }
    virtual void getSelection(TSelection& out) const { out = m_selection; }
    virtual void setSelection(const TSelection& selection);
    virtual void collapseSelection();
    virtual void replaceRange(const TWWString& text, const TSelection& range) = 0;
    // Puts the text in at the caret, as typing does; the caller places the caret.
    virtual void insertText(const TWWString& text) { replaceRange(text, TSelection(m_caret.x, m_caret.x)); }
    virtual void getRangeText(TWWString& out, const TSelection& range) const = 0;
    // The caret's top-left corner and height in the component's coordinates.
    virtual void caretGeometry(FloatPoint& topLeft, float& height) = 0;
    virtual bool hitTest(const FloatPoint& point, TCursor& out, bool extend) = 0;
    virtual void toLocal(FloatPoint& point) const;
    // x + delta, limited to 0 to getLength(); nothing for 0.
    virtual void moveCursor(TCursor& cursor, std::int32_t delta) const;
    // The selection follows a caret move of delta (the caller moves the caret).
    virtual void extendSelection(std::int32_t delta);

    void setText(const TWWString& text) { replaceRange(text, TSelection(0, getLength())); }
    void getText(TWWString& out) const { getRangeText(out, TSelection(0, getLength())); }

    // --- Input-method composition, on the caret and the composition span.
    void beginComposition() override;
    void endComposition() override;
    // Replaces the open span (or inserts at the caret); the span becomes the
    // text and the caret goes to the record's offset in it. Empty text: nothing.
    void updateComposition(const ImeComposition& record) override;
    // The result replaces the open span (or goes in at the caret); the caret
    // follows it and the span closes.
    void commitResult(const ImeComposition& record) override;
    // The open span's text leaves the edit (a composition emptied or abandoned);
    // the span stays open, empty, where it began.
    void clearComposition();
    void setCandidates(const std::vector<TWWString>& list, std::int32_t selection, std::int32_t pageStart,
                       std::int32_t pageSize) override;
    void showCandidates() override;
    void hideCandidates() override;

    const TCursor& compositionStart() const { return m_compositionStart; }
    std::int32_t compositionLength() const { return m_compositionLength; }
    Colour autoHLTextColor() const { return m_autoHLTextColor; }
    Colour autoHLBGColor() const { return m_autoHLBGColor; }
    Colour selectionBGColor() const { return m_selectionBGColor; }
    // The colours later highlights take.
    void setAutoHLTextColor(Colour colour)
    {
        m_autoHLTextColor = colour;
        markForRedraw();
    }
    void setAutoHLBGColor(Colour colour)
    {
        m_autoHLBGColor = colour;
        markForRedraw();
    }

protected:
    // To the "ImeCandidate" tool through the runtime, from the sender.
    void sendImeCommand(const char* text, ISceneGNode* sender);
    // The span replaced by the text, or the text put in at the caret; where it went in.
    std::int32_t putCompositionText(const TWWString& text);

    TCursor m_caret;
    TCursor m_scrollOrigin;
    TSelection m_selection;
    TCursor m_compositionStart;
    std::int32_t m_compositionLength = 0;
    Colour m_autoHLTextColor = kDefaultAutoHLText;
    Colour m_autoHLBGColor = kDefaultAutoHLBG;
    Colour m_selectionBGColor = kDefaultSelectionBG;
};

} // namespace TW
