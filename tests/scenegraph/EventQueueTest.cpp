// Input events and the queue: the three constructors with the clock's stamp,
// owned payloads, the key state an event answers, and queues that grow or keep
// their limit and deliver strictly in order.
#include "foundation/AppClock.h"
#include "foundation/ScopedInstall.h"
#include "platform/WindowMessages.h"
#include "scenegraph/SceneEvents.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

// Counts the payloads alive in an int of the test: up in the constructor, down in the destructor.
// A clone is made through the same constructor, so it counts too. The int must outlive every
// payload.
struct CountedPayload : IEventPayload {
    explicit CountedPayload(int& alive) : m_alive(alive) { ++m_alive; }
    ~CountedPayload() override { --m_alive; }
    std::unique_ptr<IEventPayload> clone() const override { return std::make_unique<CountedPayload>(m_alive); }
    int& m_alive;
};

// The installed function reads now through this, so a test can change the time by setting now, but
// the object must stay where it was built.
struct Clock {
    std::uint32_t now = 777;
    ScopedInstall<std::function<std::uint32_t()>> installed{&setAppClockSource, [this] { return now; }};
};

} // namespace

TEST(EventQueue, EachConstructorStampsTheClockAndSetsOnlyItsFields)
{
    // Has to come before the rows, because an event takes its stamp when it is constructed.
    Clock clock;
    struct Row {
        const char* name;
        IEvent event;
        std::int32_t kind, key, x, y;
        std::uint32_t modifiers;
        bool repeat;
    };
    // The wheel row carries a negative amount, -30, in the key field, so the key must stay signed.
    // The modifiers pass through unchanged: 4 | 8 reads back as 12.
    const Row rows[] = {
        {"move", IEvent(10, -20, 0x11), EventKind::Move, 0, 10, -20, 0x11, false},
        {"kind", IEvent(EventKind::Cancel), EventKind::Cancel, 0, 0, 0, 0, false},
        {"key", IEvent(EventKind::ButtonDown, 0x41, 4 | 8, true, 3, 4), EventKind::ButtonDown, 0x41, 3, 4, 12, true},
        {"wheel", IEvent(EventKind::Wheel, -30, 0, false, 5, 6), EventKind::Wheel, -30, 5, 6, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.event.time(), 777u);
        EXPECT_EQ(r.event.kind(), r.kind);
        EXPECT_EQ(r.event.key(), r.key);
        EXPECT_EQ(r.event.x(), r.x);
        EXPECT_EQ(r.event.y(), r.y);
        EXPECT_EQ(r.event.modifiers(), r.modifiers);
        EXPECT_EQ(r.event.repeat(), r.repeat);
        EXPECT_TRUE(r.event.isHardwareEvent());
        EXPECT_EQ(r.event.payload(), nullptr);
    }
    // Each constructor marks its event as hardware, so a posted one has to be cleared afterwards,
    // and clone() must carry the cleared mark along.
    IEvent posted(EventKind::ButtonDown, 0x20, 0, false, 0, 0);
    posted.setHardwareEvent(false);
    EXPECT_FALSE(posted.isHardwareEvent());
    EXPECT_FALSE(posted.clone()->isHardwareEvent());
}

TEST(EventQueue, PayloadsDieWithTheirEventsTheQueueAndItsClear)
{
    int alive = 0;
    {
        IEventQueue queue(50);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(queue.push(std::make_unique<IEvent>(4, std::make_unique<CountedPayload>(alive))));
        EXPECT_EQ(alive, 3);
        // Copying a queue clones its payloads, so 3 alive become 6, and clearing the copy takes
        // only its own 3.
        IEventQueue copy(queue);
        EXPECT_EQ(alive, 6);
        copy.clear();
        EXPECT_EQ(alive, 3);
        // pop() hands the event to the caller. Resetting it leaves the 2 still queued, which die
        // with the queue at the end of the block.
        std::unique_ptr<IEvent> taken = queue.pop();
        EXPECT_NE(taken->payload(), nullptr);
        taken.reset();
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
}

TEST(EventQueue, ABurstBeyondTheReservationStaysWholeAndInOrder)
{
    IEventQueue queue(50);
    // With one argument, 50 is only a reservation: the loop below pushes 60 events and all of them
    // stay.
    EXPECT_EQ(queue.capacity(), 50u);
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_EQ(queue.pop(), nullptr);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(queue.push(std::make_unique<IEvent>(EventKind::ButtonDown, i, 0, false, 0, 0)));
    EXPECT_EQ(queue.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        ASSERT_NE(queue.front(), nullptr);
        // front() leaves the event in the queue and pop() removes it, so both must show the same
        // key, i.
        EXPECT_EQ(queue.front()->key(), i);
        EXPECT_EQ(queue.pop()->key(), i);
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.push(nullptr));
}

TEST(EventQueue, AQueueWithALimitRefusesEventsBeyondIt)
{
    // The second argument is the limit. The 21st push is refused and the size stays 20.
    IEventQueue queue(20, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(queue.push(std::make_unique<IEvent>(EventKind::Move)));
    EXPECT_FALSE(queue.push(std::make_unique<IEvent>(EventKind::Move)));
    EXPECT_EQ(queue.size(), 20u);
}

TEST(EventQueue, TheRightHandKeysAnswerFromTheEventOthersFromTheLiveState)
{
    using namespace Platform;
    // The key state is shared by the whole program, so it is cleared here and again at the end.
    clearKeyState();
    // The modifiers 4 | 8 hold the right-hand bit and 2 does not. The bit alone decides: this
    // CONTROL event answers yes for RSHIFT as well.
    const IEvent right(EventKind::ButtonDown, VK::CONTROL, 4 | 8, false, 0, 0);
    const IEvent left(EventKind::ButtonDown, VK::SHIFT, 2, false, 0, 0);
    // Nothing is down any more; the event still remembers its right-hand bit.
    EXPECT_TRUE(right.getAsyncKeyState(VK::RCONTROL));
    EXPECT_TRUE(right.getAsyncKeyState(VK::RSHIFT));
    EXPECT_FALSE(left.getAsyncKeyState(VK::RSHIFT));
    EXPECT_FALSE(left.getAsyncKeyState('A'));
    // The event was built before this call and still sees the key, so the live state is read when
    // asked, not when the event is made.
    setKeyState('A', true);
    EXPECT_TRUE(left.getAsyncKeyState('A'));
    EXPECT_FALSE(right.getAsyncKeyState(VK::LBUTTON));
    setKeyState(VK::LBUTTON, true);
    EXPECT_TRUE(right.getAsyncKeyState(VK::LBUTTON));
    clearKeyState();
}
