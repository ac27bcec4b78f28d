// The administration client's shutdown against work that still holds it: a claim made
// before the shutdown is waited for within the bound of [AppConfig]
// AdminShutdownWaitSeconds (and then left to delete the client), no claim is made once
// the shutdown has begun, and the setting's range.
#include "AdminFixture.h"

#include "foundation/AConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

class AdminShutdown : public AdminFixture {
protected:
    void openWithWait(const char* seconds)
    {
        MemoryConfigFile config;
        config.setValue("AppConfig", "AdminShutdownWaitSeconds", IVariant(seconds));
        IAdmin::initialize(TWString(m_dir), &config);
    }
    // The shutdown on a thread of its own; false when it has not ended within a bound fit
    // for a slow machine.
    static bool deinitializeEnds(std::future<void>& done)
    {
        return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
};

// The level of the first line holding the text; -1 when none does.
int levelOf(CapturingLogger& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    const std::vector<int> levels = log.levels();
    for (std::size_t i = 0; i < lines.size() && i < levels.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return levels[i];
    return -1;
}

} // namespace

// Let go within the wait: the shutdown ends then, with nothing logged; held past it: the
// shutdown goes on, says so at level 3, and the claim still reaches a whole client.
TEST_F(AdminShutdown, AClaimIsWaitedForWithinTheBoundAndLeftToDeleteTheClientPastIt)
{
    const std::string gaveUp = "claims on the client are still held after";
    {
        SCOPED_TRACE("let go within the wait");
        openWithWait("60");
        IAdmin::Claim claim = IAdmin::claim();
        ASSERT_TRUE(claim);
        LogCapture log;
        std::future<void> done = std::async(std::launch::async, [] { IAdmin::deinitialize(); });
        // The shutdown has begun once claims are refused; it still waits for this one.
        EXPECT_TRUE(waitUntil([] { return !IAdmin::claim(); }));
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        EXPECT_TRUE(IAdmin::hasInstance());
        claim.reset();
        EXPECT_TRUE(deinitializeEnds(done));
        EXPECT_FALSE(IAdmin::hasInstance());
        EXPECT_FALSE(log->contains(gaveUp));
    }
    {
        SCOPED_TRACE("held past the wait");
        openWithWait("1");
        IAdmin::Claim claim = IAdmin::claim();
        ASSERT_TRUE(claim);
        LogCapture log;
        std::future<void> done = std::async(std::launch::async, [] { IAdmin::deinitialize(); });
        const bool ended = deinitializeEnds(done);
        EXPECT_TRUE(ended);
        EXPECT_EQ(levelOf(*log, gaveUp), LogLevel::Error);
        EXPECT_TRUE(log->contains("1 claims on the client are still held after 1 seconds"));
        EXPECT_FALSE(IAdmin::hasInstance());
        // The claimed client is whole until its claim goes; then the claim deletes it.
        EXPECT_EQ(claim->serviceName().std(), "Security");
        claim.reset();
        if (!ended)
            done.wait();
    }
}

// From the start of the shutdown until the next start no claim is made, and a refused
// claim makes no new client that nothing would delete.
TEST_F(AdminShutdown, NoClaimOnceTheShutdownHasBegunUntilTheNextStart)
{
    openCache();
    EXPECT_TRUE(IAdmin::claim());
    IAdmin::deinitialize();
    EXPECT_FALSE(IAdmin::hasInstance());
    EXPECT_FALSE(IAdmin::claim());
    EXPECT_FALSE(IAdmin::hasInstance());
    openCache();
    IAdmin::Claim again = IAdmin::claim();
    EXPECT_TRUE(again);
    EXPECT_TRUE(IAdmin::hasInstance());
}

TEST_F(AdminShutdown, TheWaitTakesZeroToThreeHundredSeconds)
{
    const struct {
        const char* value;
        std::int32_t seconds;
        bool warned;
    } cases[] = {
        {"0", 0, false},      {"300", 300, false}, {"301", IAdmin::kDefaultShutdownWaitSeconds, true},
        {"-1", IAdmin::kDefaultShutdownWaitSeconds, true}, {"soon", IAdmin::kDefaultShutdownWaitSeconds, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        openWithWait(c.value);
        EXPECT_EQ(IAdmin::shutdownWaitSeconds(), c.seconds);
        EXPECT_EQ(log->contains("AdminShutdownWaitSeconds = " + std::string(c.value) + " is not from 0 to 300"),
                  c.warned);
        IAdmin::deinitialize();
    }
    openCache();
    EXPECT_EQ(IAdmin::shutdownWaitSeconds(), IAdmin::kDefaultShutdownWaitSeconds);
}

// An upload asked for once the shutdown has begun is answered at once, as a failure with
// the network's code and a text saying why, and nothing is sent.
TEST_F(AdminShutdown, AnUploadAskedForAfterTheShutdownIsRefusedWithTheNetworksCode)
{
    openCache();
    IAdmin::deinitialize();
    ThreadMessageList earlier;
    ThreadMessageDispatcher::instance().takeAll(earlier);
    const std::int32_t handle = IAdmin::recordLog(TWString(m_dir + "/Tarnwick.log"), "late", "demo", true);
    ThreadMessageList messages;
    ThreadMessageDispatcher::instance().takeAll(messages);
    std::vector<CountedPointer<VDictionary>> results;
    for (const auto& m : messages)
        if (m->source().text() == "IAdmin" && m->name().text() == "RecordLog")
            results.push_back(m->value().toDictionary());
    ASSERT_EQ(results.size(), 1u);
    const VDictionary& r = *results[0];
    EXPECT_FALSE(r.find("retval")->toBool());
    EXPECT_EQ(r.find("handle")->toInt(), handle);
    EXPECT_EQ(r.find("errcode")->toInt(), 3072);
    EXPECT_EQ(r.find("errMessage")->toString(), "The network is shutting down");
    EXPECT_EQ(r.find("oid"), nullptr);
    EXPECT_FALSE(IAdmin::hasInstance());
}
