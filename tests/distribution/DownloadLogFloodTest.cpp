// Floods of every kind of request a client can make the download service log at will,
// on a loopback listener (tw-serve's set-up): tokens it was never given, clients older
// than the served runtime, pages of files it has and has not, pushes whose client goes at
// once, publishing from a refused host. The log is a file as the program's main log
// writes it; each flood may add only a bounded number of bytes to it, measured on the
// file, and the service still answers. The limiters' clock stands still.
#include "DownloadSupport.h"

#include "foundation/IException.h"
#include "net/LimitedServing.h"
#include "support/MainLogFile.h"
#include "support/SteppedLimiterClock.h"
#include "wire/Request.h"

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

using namespace TW;
using namespace DownloadTest;

namespace {

// Requests of each kind in a flood.
constexpr int kDownloadFloodSize = 50;
// What one kind's flood may add to the log: a few lines, however long the flood.
constexpr std::uintmax_t kDownloadFloodLogBound = 2048;
// The runtime the service reports, and an older one.
constexpr std::int32_t kServedRuntime = 7;
constexpr std::int32_t kOlderRuntime = 3;

Request prepareOf(const std::vector<FileRef>& files, std::int32_t runtime)
{
    Request r("Download", "prepare");
    r << files << std::int32_t(4096) << std::string() << std::uint32_t(1) << false << runtime;
    return r;
}

struct DownloadKind {
    const char* name;
    std::function<Request()> request;
    // What its first line says (null: a line of another kind says it).
    const char* line;
    // The service pushes pages after its reply: the client goes at once.
    bool push;
};

} // namespace

TEST(PeerLogFlood, DownloadServiceRequests)
{
    TWTest::SteppedLimiterClock clock;
    TWTest::MainLogFile log;
    // Nobody on this machine may publish.
    DownloadServer server("10.0.0.0/8");
    server.put("Main\\small.bin", 1, "small");
    server.put("Main\\big.bin", 1, randomBytes(64 * 1024, 5));
    AssetStore::defaultRuntimeVersion(kServedRuntime);
    const DownloadKind kinds[] = {
        {"a token never given",
         [] {
             Request r("Download", "getNext");
             r << std::int32_t(12345);
             return r;
         },
         "Could not find token 12345 on list", false},
        {"a client older than the served runtime",
         [] {
             return prepareOf({{"Main\\small.bin", 1, 0}}, kOlderRuntime);
         },
         "Runtime Version Mismatch.  Server: 7  Client 3 from 127.0.0.1", false},
        {"a file it has, whole in the first page",
         [] {
             return prepareOf({{"Main\\small.bin", 1, 0}}, kServedRuntime);
         },
         "127.0.0.1: 5 bytes sent in ", false},
        {"files it has not",
         [] {
             return prepareOf({{"Main\\none.bin", 1, 0}, {"Main\\nil.bin", 1, 0}}, kServedRuntime);
         },
         nullptr, false},
        {"a push whose client goes at once",
         [] {
             Request r("Download", "pushDownload");
             r << std::int32_t(9) << std::vector<FileRef>{{"Main\\big.bin", 1, 0}} << std::int32_t(1024)
               << std::uint32_t(100) << std::string() << std::uint32_t(1) << false << kServedRuntime;
             return r;
         },
         nullptr, true},
        {"publishing from a refused host",
         [] {
             Request r("Download", "publish");
             r << FileDataList();
             return r;
         },
         "Download_i::publish denied to 127.0.0.1", false},
    };
    for (const DownloadKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::uintmax_t before = log.size();
        for (int i = 0; i < kDownloadFloodSize; ++i) {
            TWTest::LimitedClient client(server.port());
            Request r = kind.request();
            ASSERT_TRUE(client.sendRequest(r));
            ASSERT_TRUE(client.readMessage(60000).has_value());
            if (kind.push) {
                client.closePeer();
                // Its lines are written before it counts itself out.
                ASSERT_TRUE(waitFor([&] { return server.servant->pushCount() == 0; }));
                continue;
            }
            ::shutdown(client.fd(), SHUT_WR);
            ASSERT_TRUE(client.closedByServer(60000));
        }
        const std::string text = log.since(before);
        EXPECT_LE(log.size() - before, kDownloadFloodLogBound) << text.substr(0, 4096);
        if (kind.line) {
            EXPECT_EQ(TWTest::MainLogFile::occurrences(text, kind.line), 1u) << text.substr(0, 4096);
        }
        // Still served: it lists what it has.
        TWTest::LimitedClient after(server.port());
        Request listing("Download", "dir");
        listing << std::vector<FileRef>{{"Main\\small.bin", 1, 0}};
        ASSERT_TRUE(after.sendRequest(listing));
        auto answer = after.readMessage(60000);
        ASSERT_TRUE(answer.has_value());
        bool allFound = false;
        *answer >> allFound;
        EXPECT_TRUE(allFound);
    }
}
