// Session time accounting on a server clock the test steps, and the time rule.
#include "foundation/VDictionary.h"
#include "services/IAdmin.h"
#include "supervisor/UserStatus.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <string>

namespace {
using namespace TW;

// The admin clock (local time; the server skew is added on top) stepped by the test.
class SteppedServerClock {
public:
    SteppedServerClock()
    {
        m_previous = IAdmin::setClock({[this] { return ITime(now.load()); }, {}});
    }
    ~SteppedServerClock() { IAdmin::setClock(m_previous); }
    SteppedServerClock(const SteppedServerClock&) = delete;
    SteppedServerClock& operator=(const SteppedServerClock&) = delete;
    std::atomic<std::int64_t> now{1'700'000'000};

private:
    IAdmin::Clock m_previous;
};

TEST(TimerMetrics, StretchesGoToTheirTotals)
{
    SteppedServerClock clock;
    TimerMetrics m;
    struct Step {
        const char* name;
        int advance;
        int state; // -1: stay
        std::uint32_t session, work, play, idle, stateSeconds;
    } const steps[] = {
        {"work grows from the start", 10, -1, 10, 10, 0, 0, 10},
        {"the user became inactive", 0, 2, 10, 10, 0, 0, 0},
        {"idle grows, work does not", 7, -1, 17, 10, 0, 7, 7},
        {"setting the same state changes nothing", 3, 2, 20, 10, 0, 10, 10},
        {"active again: the idle stretch is in its total", 0, 0, 20, 10, 0, 10, 0},
        {"work grows again", 5, -1, 25, 15, 0, 10, 5},
        {"a play stretch", 0, 1, 25, 15, 0, 10, 0},
        {"play grows", 4, -1, 29, 15, 4, 10, 4},
        {"leaving play keeps the credit at 0", 0, 0, 29, 15, 4, 10, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.now += s.advance;
        if (s.state >= 0)
            m.setState(s.state);
        EXPECT_EQ(m.sessionSeconds(), s.session);
        EXPECT_EQ(m.workSeconds(), s.work);
        EXPECT_EQ(m.playSeconds(), s.play);
        EXPECT_EQ(m.idleSeconds(), s.idle);
        EXPECT_EQ(m.stateSeconds(), s.stateSeconds);
        EXPECT_EQ(m.getPlayCredit(), 0u);
    }
}

TEST(TimerMetrics, LongAndShortNamesAfterIdle)
{
    SteppedServerClock clock;
    TimerMetrics m;
    clock.now += 12;
    m.setState(2);
    clock.now += 3;
    struct Case {
        bool longNames;
        std::vector<std::pair<std::string, int>> entries;
    } const cases[] = {
        {true, {{"Play Time (seconds)", 0}, {"Session Time (seconds)", 15}, {"Work Time (seconds)", 12}}},
        {false, {{"IdleTime", 3}, {"PlayTime", 0}, {"SessionTime", 15}, {"WorkTime", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longNames);
        VDictionary d;
        m.writeTo(d, c.longNames);
        std::vector<std::pair<std::string, int>> got;
        for (const auto& [key, value] : d)
            got.emplace_back(std::string(key), value.toInt());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.entries);
    }
}

TEST(TimerMetrics, ClosingLogsTheTotals)
{
    SteppedServerClock clock;
    TWTest::LogCapture log("Supervisor");
    {
        TimerMetrics m;
        clock.now += 9;
        m.setState(2);
        clock.now += 1;
    }
    EXPECT_TRUE(log->contains("Closing TimerMetrics:\n\tTotal:\t10 seconds.\n\tWork:\t9 seconds.\n\tPlay:\t0 "
                              "seconds.\n\tIdle:\t1 seconds."));
    EXPECT_EQ(log->levels().size(), 1u);
}

TEST(TimeRule, ThresholdsAnswerInOrder)
{
    SteppedServerClock clock;
    struct Case {
        const char* name;
        TimeRule rule;
        int state;
        int seconds;
        int answer;
    };
    const auto with = [](auto change) {
        TimeRule r;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"initial thresholds at work", TimeRule(), 0, 100000, 0},
        {"initial thresholds idle", TimeRule(), 2, 100000, 0},
        {"initial thresholds at play", TimeRule(), 1, 100000, 0},
        {"session limit reached: log off", with([](TimeRule& r) { r.sessionLimit = 50; }), 0, 50, 2},
        {"session limit before the second", with([](TimeRule& r) { r.sessionLimit = 50, r.secondSessionLimit = 40; }),
         0, 60, 2},
        {"second session limit", with([](TimeRule& r) { r.secondSessionLimit = 40; }), 2, 40, 3},
        {"play limit", with([](TimeRule& r) { r.playLimit = 30; }), 1, 30, 1},
        {"below the play limit", with([](TimeRule& r) { r.playLimit = 30; }), 1, 29, 0},
        {"a long work stretch", with([](TimeRule& r) { r.stretchLimit = 20; }), 0, 20, 1},
        {"idle never stretches", with([](TimeRule& r) { r.stretchLimit = 20; }), 2, 20, 0},
        {"no credit to play with", with([](TimeRule& r) { r.playCreditLimit = 0; }), 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerMetrics m;
        if (c.state != 0)
            m.setState(c.state);
        clock.now += c.seconds;
        EXPECT_EQ(c.rule.evaluate(m), c.answer);
    }
}

} // namespace
