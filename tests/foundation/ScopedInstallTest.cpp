/*
 * Checks that ScopedInstall puts a value in place through a setter and gives the previous one back
 * through the same setter at the end of the scope, and that TW_ASSERT evaluates its condition only
 * in builds with assertions enabled. The setters here work on globals and return the value they
 * replace, which is what previous() reports.
 */
#include "foundation/Assert.h"
#include "foundation/ScopedInstall.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

using namespace TW;

namespace {

struct Service {
    std::string name;
};

Service* g_service = nullptr;

Service* setService(Service* service)
{
    Service* previous = g_service;
    g_service = service;
    return previous;
}

std::map<std::string, int> g_table;

int setEntry(const std::string& key, int value)
{
    // A missing key is inserted with 0, which is then returned as its previous value.
    const int previous = g_table[key];
    g_table[key] = value;
    return previous;
}

} // namespace

TEST(ScopedInstall, NestedInstallationsGiveBackTheirPredecessorsInTurn)
{
    Service program{"program"}, outer{"outer"}, inner{"inner"};
    ScopedInstall base(&setService, &program);
    {
        ScopedInstall a(&setService, &outer);
        EXPECT_EQ(a.previous(), &program);
        EXPECT_EQ(g_service, &outer);
        {
            ScopedInstall b(&setService, &inner);
            EXPECT_EQ(b.previous(), &outer);
            EXPECT_EQ(g_service, &inner);
        }
        EXPECT_EQ(g_service, &outer);
    }
    EXPECT_EQ(g_service, &program);
}

TEST(ScopedInstall, AnExceptionUnwindsTheInstallation)
{
    Service kept{"kept"}, temporary{"temporary"};
    ScopedInstall base(&setService, &kept);
    // Unwinding destroys the inner installation before the exception is caught, so kept is back by
    // the check below.
    EXPECT_THROW(
        {
            ScopedInstall during(&setService, &temporary);
            EXPECT_EQ(g_service, &temporary);
            throw std::runtime_error("fails halfway");
        },
        std::runtime_error);
    EXPECT_EQ(g_service, &kept);
}

TEST(ScopedInstall, KeyedSettersAndFunctionValues)
{
    setEntry("a", 1);
    {
        // The lambda fixes the key, leaving a setter that takes just the value.
        ScopedInstall<int> entry([](int v) { return setEntry("a", v); }, 7);
        EXPECT_EQ(g_table["a"], 7);
        EXPECT_EQ(entry.previous(), 1);
    }
    EXPECT_EQ(g_table["a"], 1);

    static std::function<int()> clock;
    auto setClock = [](std::function<int()> c) {
        // After the swap the parameter holds the old clock, which is returned as the predecessor.
        std::swap(clock, c);
        return c;
    };
    {
        ScopedInstall<std::function<int()>> outer(setClock, [] { return 5; });
        ScopedInstall<std::function<int()>> inner(setClock, [] { return 9; });
        EXPECT_EQ(clock(), 9);
    }
    // Inner goes first and restores the clock giving 5, then outer restores the empty function.
    EXPECT_FALSE(clock);
}

TEST(Assert, ChecksOnlyWhereEnabled)
{
    int evaluated = 0;
    // The increment reveals whether the condition was evaluated at all.
    TW_ASSERT(++evaluated > 0);
    if (assertionsEnabled()) {
        EXPECT_EQ(evaluated, 1);
        // The death test runs in a child process; its pattern is a regular expression, hence the
        // escaped parentheses.
        EXPECT_DEATH(TW_ASSERT(evaluated == 0), "TW_ASSERT\\(evaluated == 0\\) failed");
    } else {
        EXPECT_EQ(evaluated, 0);
    }
}
