/*
 * Stamps, copies and queues input events and lends them integer handles during delivery. An
 * event's unique_ptr moves into a queue by push and out again by pop, so one owner holds it at a
 * time. An EventHandleScope enters the raw pointer in a shared map, where resolve finds it until
 * the scope ends.
 */
#include "scenegraph/SceneEvents.h"

#include "foundation/AppClock.h"
#include "platform/WindowMessages.h"

#include <algorithm>
#include <unordered_map>

namespace TW {

namespace {

// Main thread only, as events are. Handles keep clear of node handles' small
// start so a stray integer rarely names an event.
std::unordered_map<std::int32_t, IEvent*>& liveEvents()
{
    static std::unordered_map<std::int32_t, IEvent*> events;
    return events;
}
std::int32_t g_nextEventHandle = 0x40000000;

} // namespace

// The event must outlive the scope, since the map keeps a bare pointer. A null event leaves the
// handle 0 and enters nothing.
EventHandleScope::EventHandleScope(IEvent* event) : m_handle(0)
{
    if (!event)
        return;
    auto& events = liveEvents();
    do {
        m_handle = g_nextEventHandle++;
        if (g_nextEventHandle <= 0)
            g_nextEventHandle = 0x40000000;
    } while (events.count(m_handle) != 0);
    events[m_handle] = event;
}

EventHandleScope::~EventHandleScope()
{
    if (m_handle != 0)
        liveEvents().erase(m_handle);
}

IEvent* EventHandleScope::resolve(std::int32_t handle)
{
    auto& events = liveEvents();
    const auto it = events.find(handle);
    return it == events.end() ? nullptr : it->second;
}

// The cast keeps the low 16 bits of the button state: 0x10001 becomes 1.
IEvent::IEvent(std::int32_t x, std::int32_t y, std::int32_t buttonState)
    : m_time(getAppClockMs()), m_kind(EventKind::Move), m_modifiers(static_cast<std::uint16_t>(buttonState)), m_x(x),
      m_y(y)
{
}

IEvent::IEvent(std::int32_t kind, std::unique_ptr<IEventPayload> payload)
    : m_time(getAppClockMs()), m_kind(kind), m_payload(std::move(payload))
{
}

IEvent::IEvent(std::int32_t kind, std::int32_t key, std::uint16_t modifiers, bool repeat, std::int32_t x,
               std::int32_t y)
    : m_time(getAppClockMs()), m_kind(kind), m_modifiers(modifiers), m_x(x), m_y(y), m_key(key),
      m_repeat(repeat ? 1 : 0)
{
}

// The copy keeps the original time stamp. A payload whose clone answers null leaves the copy
// without one.
IEvent::IEvent(const IEvent& other)
    : m_time(other.m_time), m_kind(other.m_kind), m_modifiers(other.m_modifiers), m_x(other.m_x), m_y(other.m_y),
      m_key(other.m_key), m_repeat(other.m_repeat), m_hardware(other.m_hardware),
      m_payload(other.m_payload ? other.m_payload->clone() : nullptr)
{
}

IEvent& IEvent::operator=(const IEvent& other)
{
    if (this != &other) {
        m_time = other.m_time;
        m_kind = other.m_kind;
        m_modifiers = other.m_modifiers;
        m_x = other.m_x;
        m_y = other.m_y;
        m_key = other.m_key;
        m_repeat = other.m_repeat;
        m_hardware = other.m_hardware;
        m_payload = other.m_payload ? other.m_payload->clone() : nullptr;
    }
    return *this;
}

bool IEvent::getAsyncKeyState(int virtualKey) const
{
    // Both keys share one bit: modifiers 10 (Shift 2 plus RightHand 8) answer true for either.
    if (virtualKey == Platform::VK::RSHIFT || virtualKey == Platform::VK::RCONTROL)
        return (m_modifiers & EventModifier::RightHand) != 0;
    return Platform::getAsyncKeyState(virtualKey);
}

IEventQueue::IEventQueue(std::size_t reserve, std::size_t limit) : m_reserve(reserve), m_limit(limit)
{
    m_events.reserve(reserve);
}

IEventQueue::IEventQueue(const IEventQueue& other) : m_reserve(other.m_reserve), m_limit(other.m_limit)
{
    m_events.reserve(std::max(m_reserve, other.m_events.size()));
    // clone is virtual, so a derived event that overrides it keeps its class in the copied queue.
    for (const auto& e : other.m_events)
        m_events.push_back(e->clone());
}

IEventQueue& IEventQueue::operator=(const IEventQueue& other)
{
    if (this != &other) {
        // Cloning into a temporary first leaves this queue unchanged if a clone throws.
        IEventQueue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool IEventQueue::push(std::unique_ptr<IEvent> event)
{
    // With a limit of 20 the 21st event is refused and destroyed with the parameter.
    if (!event || m_events.size() >= m_limit)
        return false;
    m_events.push_back(std::move(event));
    return true;
}

std::unique_ptr<IEvent> IEventQueue::pop()
{
    if (m_events.empty())
        return nullptr;
    std::unique_ptr<IEvent> e = std::move(m_events.front());
    m_events.erase(m_events.begin());
    return e;
}

} // namespace TW
