#pragma once
// Small screen components with fixed looks: the blinking text cursor that the
// edit controls borrow from the runtime, and the push button (a caption panel
// and one button behaviour). Main thread only.
#include "foundation/MNotificationSender.h"
#include "ui/UIScreenComponent.h"

namespace TW {

class ISimpleShape2d;
struct PanelFrameStyle;

class UITextCursor : public UIScreenComponent {
public:
    UITextCursor();
    // A fresh cursor: its own line, the blink times, a listener of its own.
    UITextCursor(const UITextCursor& other);
    ~UITextCursor() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new UITextCursor(*this); }
    void accept(IVisitor& visitor) override;
    // Never stored.
    void Write(INodeRecordFile&, Storage&) override {}
    bool onActiveTraversal(bool active) override;
    void onRemove() override;

    void setCursorSize(float width, float height);
    void setBlinkTimes(std::uint32_t shownMs, std::uint32_t hiddenMs);
    bool shown() const { return m_shown; }
    ISimpleShape2d* line() const;
    std::uint32_t shownTime() const { return m_shownMs; }
    std::uint32_t hiddenTime() const { return m_hiddenMs; }

private:
    void makeLine();
    void onClock(const Notification& notification);
    void listen(std::uint32_t delayMs);
    void stopListening();

    std::uint32_t m_line = 0; // by handle
    bool m_shown = true;
    std::uint32_t m_shownMs = 500;
    std::uint32_t m_hiddenMs = 200;
    INotifyViaMember<UITextCursor> m_clock;
};

class UIButton : public UIScreenComponent {
public:
    explicit UIButton(const char* name = "UIButon");
    UIButton(const UIButton& other) : UIScreenComponent(other) {}

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    void Reset() override;
    // Skips the component's table: straight to the group's.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    // A caption panel covering the button (replacing an earlier one); the
    // button takes its size. True.
    bool setCaption(const TWString& text, const PanelFrameStyle& style);

private:
    // One "Button" behaviour in state 0, added when none is there.
    void ensureBehaviour();
};

class IVisualPanel;

// A frame built at run time: a title bar panel, an optional close button and a
// background panel; clicks inside the margins fall through to what lies below.
class UIFrameDrawn : public UIScreenComponent {
public:
    static constexpr std::uint32_t StyleCloseButton = 0x2;

    explicit UIFrameDrawn(const char* name = "TW");
    UIFrameDrawn(const UIFrameDrawn& other);

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    void onSizeChanged(float width, float height) override;

    virtual void create(float left, float top, float right, float bottom, std::uint32_t style);
    virtual void setTitle(const TWString& text);
    virtual void getMargins(FRect& out) const { out = m_margins; }

    std::uint32_t style() const { return m_style; }
    const TWString& title() const { return m_title; }
    IVisualPanel* titlePanel() const;
    IVisualPanel* backgroundPanel() const;
    UIButton* closeButton() const;

private:
    FRect m_margins{2.0f, 20.0f, 2.0f, 2.0f}; // left, top, right, bottom
    TWString m_title;
    std::uint32_t m_style = StyleCloseButton;
    std::uint32_t m_titlePanel = 0; // children by handle
    std::uint32_t m_background = 0;
    std::uint32_t m_closeButton = 0;
};

ISceneGNode* makeFrameDrawn();
ISceneGNode* makeTextCursor();
ISceneGNode* makeButton();

} // namespace TW
