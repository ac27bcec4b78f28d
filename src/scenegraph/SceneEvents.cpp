#include "scenegraph/SceneEvents.h"

namespace TW {

IEventQueue::IEventQueue(const IEventQueue& other) : m_capacity(other.m_capacity)
{
    for (const auto& e : other.m_events)
        m_events.push_back(e->clone());
}

IEventQueue& IEventQueue::operator=(const IEventQueue& other)
{
    if (this != &other) {
        IEventQueue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool IEventQueue::push(std::unique_ptr<IEvent> event)
{
    if (!event || m_events.size() >= m_capacity)
        return false;
    m_events.push_back(std::move(event));
    return true;
}

std::unique_ptr<IEvent> IEventQueue::pop()
{
    if (m_events.empty())
        return nullptr;
    std::unique_ptr<IEvent> e = std::move(m_events.front());
    m_events.pop_front();
    return e;
}

} // namespace TW
