#pragma once
// Input events as the runtime queues them and hands them to scenes and nodes.
// The runtime's own events derive from IEvent and carry their positions, keys and
// the like; what scenes need of every event is its kind.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace TW {

namespace EventKind {
inline constexpr std::int32_t ButtonDown = 0;
inline constexpr std::int32_t ButtonUp = 1;
inline constexpr std::int32_t Move = 2;
inline constexpr std::int32_t Character = 3;
inline constexpr std::int32_t Wheel = 19;
} // namespace EventKind

class IEvent {
public:
    explicit IEvent(std::int32_t kind) : m_kind(kind) {}
    virtual ~IEvent() = default;
    IEvent(const IEvent&) = default;
    IEvent& operator=(const IEvent&) = default;

    std::int32_t kind() const { return m_kind; }
    // A copy of the event, of its own class.
    virtual std::unique_ptr<IEvent> clone() const { return std::make_unique<IEvent>(*this); }

private:
    std::int32_t m_kind;
};

// A queue of input events that holds at most its capacity; a full queue refuses
// further events rather than growing. Copies hold copies of the events.
class IEventQueue {
public:
    explicit IEventQueue(std::size_t capacity) : m_capacity(capacity) {}
    IEventQueue(const IEventQueue& other);
    IEventQueue& operator=(const IEventQueue& other);
    IEventQueue(IEventQueue&&) = default;
    IEventQueue& operator=(IEventQueue&&) = default;

    // False (the event is dropped) when the queue is full.
    bool push(std::unique_ptr<IEvent> event);
    // The oldest event; null when empty.
    std::unique_ptr<IEvent> pop();
    void clear() { m_events.clear(); }

    std::size_t size() const { return m_events.size(); }
    bool empty() const { return m_events.empty(); }
    std::size_t capacity() const { return m_capacity; }

private:
    std::size_t m_capacity;
    std::deque<std::unique_ptr<IEvent>> m_events;
};

} // namespace TW
