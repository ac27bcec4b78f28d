// The administration natives without a service: script objects over the process-wide
// client or a client of their own, completions of authentications (offline, against
// the empty login cache), avatar arrays, the skew and the broken-down server time
// that serverTimeComponents and Date.now give.
#include "NativeTestSupport.h"

#include "foundation/ScopedInstall.h"
#include "foundation/ThreadMessage.h"
#include "natives/AdminNatives.h"
#include "ovo/JObject.h"
#include "services/IAdmin.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {
using namespace NativesTest;

const char* const kIAdmin = "com.tarnwick.IAdmin";
const char* const kAdmin = "com.tarnwick.Admin";

// The ("IAdmin", "Complete") messages dispatched on this thread.
class CompletionCount : public AMThreadMessageHandler {
public:
    CompletionCount() { addSource("IAdmin"); }
    ~CompletionCount() override { removeAllSources(); }
    bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) override
    {
        if (message->name().text() == "Complete") {
            ++count;
            last = message->value().toInt();
        }
        return false;
    }
    int count = 0;
    int last = -1;
};

// Dispatches until the condition holds (at most 30 s).
template <class Condition>
bool dispatchUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        dispatchThreadMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dispatchThreadMessages();
    return true;
}

class AdminNatives : public ::testing::Test {
protected:
    std::int32_t intArray(const std::vector<std::int32_t>& values)
    {
        const std::int32_t array = n.vm->newArray(static_cast<std::int32_t>(values.size()), JType::Int);
        if (!values.empty())
            std::memcpy(elements(array), values.data(), values.size() * 4);
        return array;
    }
    std::int32_t* elements(std::int32_t array)
    {
        return reinterpret_cast<std::int32_t*>(static_cast<JArray*>(n.vm->entryOf(array)->data)->bytes());
    }
    std::vector<std::int32_t> read(std::int32_t array)
    {
        const auto* a = static_cast<JArray*>(n.vm->entryOf(array)->data);
        std::vector<std::int32_t> out(a->length());
        if (!out.empty())
            std::memcpy(out.data(), a->bytes(), out.size() * 4);
        return out;
    }
    Natives n;
};

TEST_F(AdminNatives, OwnedClientsGoWithTheirLastReferenceAndTheSharedOneStays)
{
    const int objects = NI_IAdmin::liveObjects();
    const int owned = NI_IAdmin::liveOwnedClients();
    struct Row {
        const char* maker;
        int ownedWhileHeld;
    } rows[] = {{"create", 1}, {"instance", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maker);
        const std::int32_t h = n.one(kIAdmin, row.maker, {});
        ASSERT_NE(h, 0);
        EXPECT_EQ(NI_IAdmin::liveObjects(), objects + 1);
        EXPECT_EQ(NI_IAdmin::liveOwnedClients(), owned + row.ownedWhileHeld);
        EXPECT_EQ(n.one(kIAdmin, "isLoggedIn", {h}), 0);
        EXPECT_EQ(n.one(kIAdmin, "hasPermission", {h, n.str("qa")}), 0);
        n.none(kIAdmin, "finalize", {h});
        EXPECT_EQ(NI_IAdmin::liveObjects(), objects);
        EXPECT_EQ(NI_IAdmin::liveOwnedClients(), owned);
        // The handle names nothing after its finalize.
        EXPECT_TRUE(n.fails(kIAdmin, "isLoggedIn", {h}));
        EXPECT_TRUE(n.fails(kIAdmin, "finalize", {h}));
        EXPECT_TRUE(n.fails(kIAdmin, "authenticate", {h, 0, 0, 0, 0}));
    }
    EXPECT_TRUE(IAdmin::hasInstance());
    EXPECT_TRUE(n.fails(kIAdmin, "getDomains", {12345, 0}));
    // Nobody is signed in: an empty session id, not the client's error.
    EXPECT_EQ(n.text(kIAdmin, "getSessionID", {0}), "");
}

TEST_F(AdminNatives, CompletionReachesTheMainThreadOnlyWhileTheScriptHoldsTheObject)
{
    CompletionCount completions;
    const int objects = NI_IAdmin::liveObjects();
    const std::int32_t held = n.one(kIAdmin, "create", {});
    const std::int32_t token = n.one(kIAdmin, "authenticate", {held, n.str("nobody"), n.str("pw"), n.str("nowhere"), 0});
    EXPECT_NE(token, 0);
    ASSERT_TRUE(dispatchUntil([&] { return completions.count == 1; }));
    // Offline against an empty login cache: refused.
    EXPECT_EQ(completions.last, 0);

    {
        // The client's lock keeps the authentication from finishing before the finalize.
        MutexLock hold(IAdmin::lock());
        const std::int32_t dropped = n.one(kIAdmin, "create", {});
        const std::int32_t second = n.one(kIAdmin, "authenticate", {dropped, n.str("nobody"), n.str("pw"), 0, 0});
        EXPECT_NE(second, 0);
        EXPECT_NE(second, token);
        n.none(kIAdmin, "finalize", {dropped});
        EXPECT_EQ(NI_IAdmin::liveObjects(), objects + 2);
    }
    // The work's reference keeps the object until the authentication is done; then it goes.
    ASSERT_TRUE(dispatchUntil([&] { return NI_IAdmin::liveObjects() == objects + 1; }));
    EXPECT_EQ(completions.count, 1);
    n.none(kIAdmin, "finalize", {held});
    EXPECT_EQ(NI_IAdmin::liveObjects(), objects);
}

TEST_F(AdminNatives, AvatarArraysCopyWhatFitsAndNeedEightToSet)
{
    const std::vector<std::int32_t> avatar = {3, 1, 4, 1, 5, 9, 2, 6};
    n.none(kAdmin, "setAvatar", {intArray({3, 1, 4, 1, 5, 9, 2, 6, 77})});
    EXPECT_EQ(IAdmin::instance().avatar(), avatar);
    struct Row {
        std::size_t length;
    } rows[] = {{8}, {3}, {0}, {10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        const std::int32_t array = intArray(std::vector<std::int32_t>(row.length, -1));
        n.none(kAdmin, "getAvatar", {array});
        std::vector<std::int32_t> expected(row.length, -1);
        std::copy_n(avatar.begin(), std::min<std::size_t>(row.length, 8), expected.begin());
        EXPECT_EQ(read(array), expected);
    }
    EXPECT_TRUE(n.fails(kAdmin, "setAvatar", {intArray({1, 2, 3, 4, 5, 6, 7})}));
    EXPECT_TRUE(n.fails(kAdmin, "setAvatar", {0}));
    EXPECT_TRUE(n.fails(kAdmin, "getAvatar", {0}));
    EXPECT_EQ(IAdmin::instance().avatar(), avatar);
    EXPECT_EQ(n.one(kAdmin, "loginCount", {}), 0);
}

TEST_F(AdminNatives, SkewMovesTheBrokenDownServerTime)
{
    // The client's clock held at this moment: the reads below see one time, however long
    // apart they are taken.
    const std::int64_t at = ITime().seconds();
    const ScopedInstall<IAdmin::Clock> held(&IAdmin::setClock, IAdmin::Clock{[at] { return ITime(at); }, {}});
    const std::int64_t kept = IAdmin::getServerTimeSkew();
    n.none(kIAdmin, "setServerTimeSkew_XXX", {0});
    // What the C library makes of that moment.
    std::tm expected{};
    const std::time_t atTime = static_cast<std::time_t>(at);
    ASSERT_NE(::localtime_r(&atTime, &expected), nullptr);
    const std::vector<std::int32_t> now = read(n.one(kAdmin, "serverTimeComponents", {}));
    n.none(kIAdmin, "setServerTimeSkew_XXX", {-3600});
    EXPECT_EQ(n.one(kIAdmin, "serverTimeSkew", {}), -3600);
    EXPECT_EQ(IAdmin::getServerTimeSkew(), -3600);
    const std::vector<std::int32_t> earlier = read(n.one(kAdmin, "serverTimeComponents", {}));
    ASSERT_EQ(now.size(), 6u);
    ASSERT_EQ(earlier.size(), 6u);
    EXPECT_EQ(now,
              std::vector<std::int32_t>({expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                                         expected.tm_min, expected.tm_sec}));
    const auto seconds = [](const std::vector<std::int32_t>& f) {
        std::tm t{};
        t.tm_year = f[0], t.tm_mon = f[1], t.tm_mday = f[2], t.tm_hour = f[3], t.tm_min = f[4], t.tm_sec = f[5];
        t.tm_isdst = -1;
        return static_cast<long long>(std::mktime(&t));
    };
    EXPECT_EQ(seconds(now) - seconds(earlier), 3600);
    // Date.now tells the same server time.
    EXPECT_EQ(seconds(read(n.one("com.tarnwick.Date", "now", {}))), seconds(earlier));
    IAdmin::serverTimeSkew(kept);
}

} // namespace
