#pragma once
// Input events as the window makes them and the runtime and scenes deliver
// them: a time stamp, a kind, modifier bits, a logical position, a key or button
// code, the repeat and hardware flags, and an optional owned payload. A queue
// holds events oldest first and owns them. Main thread only, no locks.
#include "foundation/TWString.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace TW {

namespace EventKind {
inline constexpr std::int32_t ButtonDown = 0; // key or mouse button down
inline constexpr std::int32_t ButtonUp = 1;
inline constexpr std::int32_t Move = 2;
inline constexpr std::int32_t Character = 3;
inline constexpr std::int32_t InputMethod = 4;
// Made by the runtime's hover update.
inline constexpr std::int32_t BrowseOver = 6;
inline constexpr std::int32_t BrowseEnter = 7; // the target changed
inline constexpr std::int32_t Cancel = 8;      // the target changed, or the target goes away
inline constexpr std::int32_t BrowseLeave = 8;
inline constexpr std::int32_t SubEnter = 11; // only the sub-target changed
inline constexpr std::int32_t SubLeave = 12;
inline constexpr std::int32_t DoubleClick = 10;
inline constexpr std::int32_t DoubleClickUp = 18;
inline constexpr std::int32_t Wheel = 19;
inline constexpr std::int32_t MouseEnter = 20;
inline constexpr std::int32_t MouseLeave = 21;
} // namespace EventKind

// Modifier bits of key, character, button and wheel events.
namespace EventModifier {
inline constexpr std::uint16_t Alt = 1;
inline constexpr std::uint16_t Shift = 2;
inline constexpr std::uint16_t Ctrl = 4;
inline constexpr std::uint16_t RightHand = 8;
} // namespace EventModifier

// What an event may carry; deleted with the event.
class IEventPayload {
public:
    virtual ~IEventPayload() = default;
    // A copy for a copied event; null when the payload cannot be copied.
    virtual std::unique_ptr<IEventPayload> clone() const { return nullptr; }
};

// What an input-method event (kind 4) carries: the composition opens, its text
// changes (the cursor an offset in it), the input method commits text, or the
// composition ends.
class InputMethodPayload : public IEventPayload {
public:
    enum class Phase { Start, Update, Result, End };
    explicit InputMethodPayload(Phase phase, TWWString text = TWWString(), std::int32_t cursor = 0)
        : phase(phase), text(std::move(text)), cursor(cursor)
    {
    }
    std::unique_ptr<IEventPayload> clone() const override { return std::make_unique<InputMethodPayload>(*this); }

    Phase phase;
    TWWString text;
    std::int32_t cursor;
};

// Each constructor stamps the application clock, marks the event as made from
// real input and leaves every field it is not given 0.
class IEvent {
public:
    // A move, with the mouse-button state of the message as its modifiers.
    IEvent(std::int32_t x, std::int32_t y, std::int32_t buttonState);
    // An event of the kind that owns the payload.
    explicit IEvent(std::int32_t kind, std::unique_ptr<IEventPayload> payload = nullptr);
    // Key, character, button and wheel events.
    IEvent(std::int32_t kind, std::int32_t key, std::uint16_t modifiers, bool repeat, std::int32_t x, std::int32_t y);
    virtual ~IEvent() = default;
    IEvent(const IEvent& other);
    IEvent& operator=(const IEvent& other);

    std::uint32_t time() const { return m_time; }
    std::int32_t kind() const { return m_kind; }
    std::uint32_t modifiers() const { return m_modifiers; }
    std::int32_t x() const { return m_x; }
    std::int32_t y() const { return m_y; }
    std::int32_t key() const { return m_key; }
    bool repeat() const { return m_repeat != 0; }
    bool isHardwareEvent() const { return m_hardware != 0; }
    // Posted on the user's behalf: not hardware.
    void setHardwareEvent(bool hardware) { m_hardware = hardware ? 1 : 0; }
    // The runtime turns moves into hover events for the node under the pointer.
    void setKind(std::int32_t kind) { m_kind = kind; }
    IEventPayload* payload() const { return m_payload.get(); }

    // Whether the key is down: the right Shift and right Ctrl from the event's
    // right-hand bit, any other key or button from the live state.
    bool getAsyncKeyState(int virtualKey) const;

    // A copy of the event, of its own class.
    virtual std::unique_ptr<IEvent> clone() const { return std::make_unique<IEvent>(*this); }

private:
    std::uint32_t m_time = 0;
    std::int32_t m_kind = 0;
    std::uint32_t m_modifiers = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    std::int32_t m_key = 0;
    std::uint8_t m_repeat = 0;
    std::uint8_t m_hardware = 1;
    std::unique_ptr<IEventPayload> m_payload;
};

// The 32-bit integers by which an event travels to scripts: a handle lives
// while its scope does (the event's delivery), then resolves to null.
class EventHandleScope {
public:
    explicit EventHandleScope(IEvent* event);
    ~EventHandleScope();
    EventHandleScope(const EventHandleScope&) = delete;
    EventHandleScope& operator=(const EventHandleScope&) = delete;
    std::int32_t handle() const { return m_handle; }
    // The event of a live handle, or null.
    static IEvent* resolve(std::int32_t handle);

private:
    std::int32_t m_handle;
};

// Events oldest first. The reservation is room, not a limit: the runtime's
// queue grows without bound. A limit, where given, makes push refuse events
// beyond it (a scene's own queue keeps at most 20). Copies hold copies.
class IEventQueue {
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    explicit IEventQueue(std::size_t reserve, std::size_t limit = kNoLimit);
    virtual ~IEventQueue() { clear(); }
    IEventQueue(const IEventQueue& other);
    IEventQueue& operator=(const IEventQueue& other);
    IEventQueue(IEventQueue&&) = default;
    IEventQueue& operator=(IEventQueue&&) = default;

    // Appends and owns the event; false (the event is dropped) only for a null
    // event or past the limit.
    virtual bool push(std::unique_ptr<IEvent> event);
    // The oldest event, still queued; null when empty.
    IEvent* front() const { return m_events.empty() ? nullptr : m_events.front().get(); }
    // Takes the oldest event out; null when empty.
    std::unique_ptr<IEvent> pop();
    // Deletes every queued event with its payload.
    void clear() { m_events.clear(); }

    std::size_t size() const { return m_events.size(); }
    bool empty() const { return m_events.empty(); }
    // The room reserved at construction.
    std::size_t capacity() const { return m_reserve; }
    std::size_t limit() const { return m_limit; }

private:
    std::size_t m_reserve;
    std::size_t m_limit;
    std::vector<std::unique_ptr<IEvent>> m_events;
};

} // namespace TW
