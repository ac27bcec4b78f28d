#pragma once
// The one-line text-entry control: a name field, an answer box, a password
// field. Its text is one styled run that never wraps; it can mask the text,
// show directions while empty, force upper or lower case, limit the length and
// be read-only. Keys and characters come through the runtime's routing; Enter,
// Tab and a full field are announced through its own notification sender, and
// every change of the text calls the script's "OnTextChanged". Main thread only.
#include "foundation/MNotificationSender.h"
#include "richtext/TText.h"
#include "ui/IEditControl.h"

namespace TW {

class UISingleLineEdit : public IEditControl, public MNotificationSender {
public:
    static constexpr std::int32_t FlagUpper = 4;
    static constexpr std::int32_t FlagLower = 8;
    // The option bit of AllowScalingAndRotation.
    static constexpr std::uint16_t kAllowScaling = 0x80;
    // QueryInterface kind of the edit itself.
    static constexpr std::int32_t kQueryEdit = 16;

    explicit UISingleLineEdit(const char* name = "SLE");
    UISingleLineEdit(const UISingleLineEdit& other);
    ~UISingleLineEdit() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void registerStrings(INodeRecordFile& file) override;
    void Reset() override;
    void SetInputEnabled(bool enabled) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    std::int32_t GetCursorType() const override;
    int QueryInterface(std::int32_t kind, void** out) override;
    void Dump(int indent) override;
    bool tracksDirtyArea() const override { return true; }
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    bool setFocused(bool focused) override;
    bool wantsTextInput() const override { return true; }
    // Without AllowScalingAndRotation the rectangle is only moved: by a pure
    // translation's offsets, or so that its centre lands where the transform maps it.
    void getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const override;
    // The rectangle a range covers in what is shown (the mask when masked), for scripts.
    FRect rangeRect(const TSelection& range);
    bool Draw(DrawContext& context) override;
    void Update(UpdateFrame& frame) override;
    void invalidate(DirtyList& dirty) override;
    void onSizeChanged(float width, float height) override;
    // On: the control takes the size of its text ("X" when empty; 30 wide below two characters), plus 2.
    void setSizeToChildren(bool on) override;
    void moveBy(float dx, float dy, bool force) override;

    // --- The editing interface.
    std::int32_t getLength() const override { return m_text.length(); }
    const FontDesc* getFontDesc() const override { return &m_text.getFontDescriptor(); }
    void setFontDesc(const FontDesc& font) override;
    const FontStyle* getFontStyle() const override { return &m_text.getTextStyle(); }
    void setFontStyle(const FontStyle& style) override;
    std::int32_t getMaxChars() const override { return m_maxChars; }
    // Cuts a longer text; a caret beyond the new end goes to it.
    void setMaxChars(std::int32_t count) override;
    void setReadOnly(bool on) override { m_readOnly = on; }
    bool isReadOnly() const override { return m_readOnly; }
    std::int32_t getFlags() const override { return m_sleFlags; }
    // Both case bits at once are stored as neither.
    void setFlags(std::int32_t flags) override;
    void setCaret(const TCursor& caret) override;
    void setScrollOrigin(const TCursor& origin, bool redraw) override;
    // Cased by the flags; the selection and scroll origin reset, the caret after
    // the given text; "Text" announced and "OnTextChanged" called.
    void replaceRange(const TWWString& text, const TSelection& range) override;
    // Through the run's insertion: its replaceRange takes no empty range but at 0.
    void insertText(const TWWString& text) override;
    void getRangeText(TWWString& out, const TSelection& range) const override;
    void caretGeometry(FloatPoint& topLeft, float& height) override;
    bool hitTest(const FloatPoint& point, TCursor& out, bool whole) override;

    // --- Input.
    virtual bool onChar(IEvent* event);
    virtual bool onKeyDown(IEvent* event);
    // The pointer moved with the left button held: the caret follows it and the
    // selection runs from where the drag began to the caret.
    virtual bool onDrag(IEvent* event);
    virtual bool onEnter();
    virtual bool onTab();

    void setEditDirections(const TWWString& text);
    void setAllowScalingAndRotation(bool on);
    bool allowScalingAndRotation() const { return (m_options & kAllowScaling) != 0; }
    const TWWString& editDirections() const { return m_editDirections; }
    bool asPassword() const { return m_asPassword; }
    void setAsPassword(bool on)
    {
        m_asPassword = on;
        markChanged();
    }
    char16_t passwordChar() const { return m_passwordChar; }
    std::int32_t caretX() const { return m_caret.x; }
    const TText& text() const { return m_text; }

    // Code page 1252 (the clipboard's and the characters') to UTF-16 and back ('?' for the rest).
    static char16_t widen1252(unsigned char c);
    static char narrow1252(char16_t c);
    static TWWString widen1252Text(const TWString& text);
    static TWString narrow1252Text(std::u16string_view text);

private:
    // Read-only counts only outside run mode 1.
    bool refusesEdits() const;
    void markChanged()
    {
        m_layoutDirty = m_redrawPending = true;
        markForRedraw();
    }
    // Measures and places the text, the directions and the mask when marked changed.
    void refreshLayout();
    // What is drawn: the mask, the directions while empty, or the text; null for nothing.
    TText* displayText();
    // The caret's rectangle and point in the caret text, scrolling back four
    // characters at the left edge and forward to the caret past the right one.
    void caretPlace(const TCursor& caret, FloatPoint& point, FRect* rect);
    // When the caret or its point changed since the last call (of any edit): scrollToCaret.
    void updateCaretDisplay();
    // One character of scrolling towards the point, then the text cursor placed at it.
    void scrollToCaret(const FloatPoint& point);
    std::int32_t measureLineHeight();
    // setDims with both locks taken off for the call.
    void resizeUnlocked(float width, float height);
    void sizeToText(const TWWString& text);
    void textChanged();
    char16_t cased(char16_t c) const;
    // From where the text is laid out (the bounds) to the screen: the parent's
    // world transform when scaling and rotation are allowed, else a move into
    // the screen rectangle.
    AffineTransform2D textToScreen() const;
    // The text position under a screen point.
    TCursor positionAt(std::int32_t x, std::int32_t y);
    // Deletes the selection; a caret at its end moves back by its length.
    bool deleteSelection(TCursor& caret);
    void copySelection();
    void paste(TCursor& caret);

    std::int32_t m_sleFlags = 1;
    std::int32_t m_maxChars = 100;
    bool m_readOnly = false;
    TText m_text;
    TText m_directionsText;
    TText m_maskText;
    FRect m_textRect;
    TWWString m_editDirections;
    bool m_asPassword = false;
    char16_t m_passwordChar = u'*';
    bool m_layoutDirty = true;
    bool m_redrawPending = true;
};

ISceneGNode* makeSingleLineEdit();

} // namespace TW
