#pragma once
// A screen component that maps a value in a range to the place of its child
// "Thumb" inside its child "Guide", and back. It draws nothing of its own: it
// moves the thumb, reads it back after a drag, and tells a target node about
// every change with a scroll command.
#include "ui/UIScreenComponent.h"
#include "visuals/DragCommand.h"

#include <array>
#include <cstdint>

namespace TW {

// The scroll bar's commands: "Scroll.Vertical", "Scroll.Horizontal" and
// "_ScrollbarActivation", each with six 32-bit words after the command record.
struct ScrollCommand : ToolCommand {
    ScrollCommand(const TWString& text, ISceneGNode* from) : ToolCommand(text, from) { }

    // "_ScrollbarActivation": the flag in the first word, the direction in the second.
    static ScrollCommand activation(ISceneGNode* from, bool active, std::int32_t direction);
    // "Scroll.Horizontal" (direction 2) or "Scroll.Vertical": four zeros, then the
    // previous and the new value as floats.
    static ScrollCommand scroll(ISceneGNode* from, std::int32_t direction, float previous, float next);

    bool activationFlag() const { return words[0] != 0; }
    std::int32_t orientation() const { return static_cast<std::int32_t>(words[1]); }
    float previousValue() const;
    float newValue() const;

    std::array<std::uint32_t, 6> words{};
};

namespace ScrollDirection {
inline constexpr std::int32_t Automatic = 0;
inline constexpr std::int32_t Vertical = 1;
inline constexpr std::int32_t Horizontal = 2;
} // namespace ScrollDirection

class UIScrollbar : public UIScreenComponent, public IComponentCommandEntry {
public:
    // Files up to this version hold the values as compact integers.
    static constexpr std::uint32_t kIntegerValuesVersion = 0x8000E;
    // From this version on: direction, target and insets.
    static constexpr std::uint32_t kTargetVersion = 0x90019;

    explicit UIScrollbar(const char* name = nullptr);
    // Every member but the thumb and the guide, which are found again at activation.
    UIScrollbar(const UIScrollbar& other);

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    // A dirty layout first recomputes the track and places the thumb.
    void Update(UpdateFrame& frame) override;
    // Finds the thumb and the guide, tells the target and places the thumb;
    // deactivating tells the target too.
    bool onActiveTraversal(bool active) override;
    // Takes the capture while the left button is down.
    ISceneGNode* HandleEvent(IEvent* event) override;
    ISceneGNode* Clone() const override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    void onSizeChanged(float width, float height) override;
    // "Inc", "Dec", "PageInc", "PageDec", "Page" and the thumb's "DragCmd"; the
    // rest goes to the component.
    bool OnCommand(ToolCommand& command) override;
    // Commands delivered to the bar (a drag reports its thumb so) take the same way.
    bool deliverCommand(ToolCommand& command) override { return OnCommand(command); }

    // The override when set; else vertical without a guide, horizontal when the
    // guide is at least as wide as high.
    std::int32_t getDirection() const;
    // A maximum below the minimum becomes the minimum; the value is clamped
    // without a command.
    void setRange(float minimum, float maximum);
    // Clamped; a change sends the scroll command, then places the thumb (or only
    // announces "ThumbPosition").
    void setValue(float value, bool placeThumb);
    void setThumbLength(float length);
    void setUnitIncrement(float step);
    void setPageIncrement(float step);
    void setDirection(std::int32_t direction) { m_directionOverride = direction; }
    void setSendCommandsTo(const TWString& target);

    // The range of thumb locations that keep the thumb inside the inset guide.
    void recomputeTrack();
    void placeThumb();
    // The value the thumb's place gives (unchanged over a track of no extent).
    void valueFromThumb();

    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }
    float value() const { return m_value; }
    float thumbLength() const { return m_thumbLength; }
    float unitIncrement() const { return m_unitIncrement; }
    float pageIncrement() const { return m_pageIncrement; }
    std::int32_t directionOverride() const { return m_directionOverride; }
    const TWString& sendCommandsTo() const { return m_sendCommandsTo; }
    const FRect& track() const { return m_track; }
    const FRect& guideInsets() const { return m_guideInsets; }
    bool pressed() const { return m_pressed; }
    ISceneGNode* thumb() const;
    ISceneGNode* guide() const;

private:
    // To the target: the own component handling, a global node ("G name") or a path.
    void sendToTarget(ToolCommand& command);

    float m_minimum = 0.0f;
    float m_maximum = 100.0f;
    float m_value = 0.0f;
    float m_thumbLength = 0.0f;
    float m_unitIncrement = 1.0f;
    float m_pageIncrement = 10.0f;
    std::int32_t m_directionOverride = ScrollDirection::Automatic;
    TWString m_sendCommandsTo;
    FRect m_track{0.0f, 0.0f, 100.0f, 10.0f};
    FRect m_guideInsets;
    std::int32_t m_lastX = 0;
    std::int32_t m_lastY = 0;
    bool m_pressed = false;
    // Node handles of the two children (not owned).
    std::uint32_t m_thumb = 0;
    std::uint32_t m_guide = 0;
    bool m_layoutDirty = false;
};

// The factory's maker of class 27 (named "Scrollbar").
ISceneGNode* makeScrollbar();

} // namespace TW
