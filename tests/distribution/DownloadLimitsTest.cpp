// What a client may ask of the download service on loopback: the names of one request
// at the limit and one past it (prepare, pushDownload and dir), the pushes of one host
// at the limit and one past it, the two bounds as settings; and a table of store names
// and validate flags by caller (only the served stores, and validation only for the
// publish allow list), with a publish allow list that has no usable item.
#include "DownloadSupport.h"

#include "distribution/PushDownload.h"
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "net/ServingSupport.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <netinet/in.h>
#include <sys/socket.h>

using namespace TW;
using namespace DownloadTest;

namespace {

// The IException an operation throws, or one of code 0 when it throws none.
template <class Op>
IException outcomeOf(Op&& op)
{
    try {
        op();
    } catch (const IException& e) {
        return e;
    }
    return IException(0, "");
}

// The bounds back to their defaults whatever the test set, and the refusals' log lines
// afresh in each test, on a clock that stands still unless the test steps it: one line
// per kind, however long the test takes.
class DownloadLimitsFixture : public ::testing::Test {
protected:
    ~DownloadLimitsFixture() override
    {
        Download_i::setMaxNames(Download_i::DefaultMaxNames);
        Download_i::setMaxPushesPerHost(Download_i::DefaultMaxPushesPerHost);
    }

    TWTest::SteppedLimiterClock clock;
};

using DownloadLimitsTest = DownloadLimitsFixture;
using DownloadValidateCallers = DownloadLimitsFixture;

std::vector<FileRef> namesOf(int count)
{
    std::vector<FileRef> files;
    for (int i = 0; i < count; ++i)
        files.emplace_back("Main\\n" + std::to_string(i) + ".bin", 1, 0);
    return files;
}

// A push that keeps nothing.
class DiscardingPush : public PushDownload {
public:
    DiscardingPush() : PushDownload(2) {}
    void consume(const FileDataList&) override {}
};

// A push asked on a raw connection that takes almost nothing from the server, so that
// the server's push stays under way until the connection goes.
class StalledPush : public TWTest::StreamEnd {
public:
    StalledPush(std::uint16_t port, std::int32_t pushId)
    {
        setFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        Request r("Download", "pushDownload");
        r << pushId << std::vector<FileRef>{{"Main\\big.bin", 1, 0}} << std::int32_t(0x10000)
          << std::uint32_t(0xFFFFFFFF) << std::string() << std::uint32_t(1) << false << std::int32_t(-1);
        sendRequest(r, true);
        auto reply = readMessage();
        if (reply)
            *reply >> result;
    }
    // -1: pushing on; 0: the first page was all.
    std::int32_t result = 1;
};

} // namespace

TEST_F(DownloadLimitsTest, NamesAtTheLimitAndOnePast)
{
    DownloadServer server;
    server.put("Main\\n0.bin", 1, "zero");
    Download_i::setMaxNames(3);
    TWTest::LogCapture log("Download");
    const std::string refused = "names, more than the 3 a request may carry";
    for (const int count : {3, 4}) {
        SCOPED_TRACE(count);
        const bool past = count > 3;
        FileDataList page;
        const IException prepared = outcomeOf(
            [&] { server.client(4096)->prepare(namesOf(count), TWString(), 1, false, -1, page); });
        EXPECT_EQ(prepared.code(), past ? 3072 : 0);
        EXPECT_EQ(prepared.message().find(refused) != std::string::npos, past) << prepared.message();
        if (!past) {
            ASSERT_EQ(page.size(), 1u);
            EXPECT_EQ(page[0].name, "Main\\n0.bin");
        }
        std::vector<FileRef> listed = namesOf(count);
        const IException listing = outcomeOf([&] { server.client(4096)->dir(listed, TWString()); });
        EXPECT_EQ(listing.code(), past ? 3072 : 0);
        DiscardingPush push;
        ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
        const IException pushed =
            outcomeOf([&] { push.pushDownload(namesOf(count), 4096, TWString(), 1, false, -1); });
        EXPECT_EQ(pushed.code(), past ? 3072 : 0);
    }
    // Three refusals, one line; after a reset the next refusal writes a line again.
    EXPECT_EQ(log->countOf(refused), 1u);
    LogLimiter::resetAll();
    std::vector<FileRef> listed = namesOf(4);
    EXPECT_EQ(outcomeOf([&] { server.client(4096)->dir(listed, TWString()); }).code(), 3072);
    EXPECT_EQ(log->countOf(refused), 2u);
}

TEST_F(DownloadLimitsTest, PushesOfOneHostAtTheLimitAndOnePast)
{
    DownloadServer server;
    server.put("Main\\big.bin", 1, randomBytes(8 << 20, 21));
    Download_i::setMaxPushesPerHost(2);
    TWTest::LogCapture log("Download");
    std::vector<std::unique_ptr<StalledPush>> pushes;
    for (int i = 0; i < 2; ++i) {
        pushes.push_back(std::make_unique<StalledPush>(server.port(), i));
        EXPECT_EQ(pushes.back()->result, -1);
    }
    EXPECT_EQ(server.servant->pushCount("127.0.0.1"), 2u);
    // One past: its first page is the whole answer, and no push starts.
    StalledPush past(server.port(), 2);
    EXPECT_EQ(past.result, 0);
    EXPECT_EQ(server.servant->pushCount("127.0.0.1"), 2u);
    EXPECT_TRUE(log->contains("127.0.0.1: 2 push downloads under way already"));
    // A push that ends makes room.
    pushes.pop_back();
    EXPECT_TRUE(waitFor([&] { return server.servant->pushCount("127.0.0.1") == 1; }));
    StalledPush again(server.port(), 3);
    EXPECT_EQ(again.result, -1);
    pushes.clear();
    again.closePeer();
    EXPECT_TRUE(waitFor([&] { return server.servant->pushCount("127.0.0.1") == 0; }));
}

TEST_F(DownloadLimitsTest, TheBoundsAreSettings)
{
    struct Row {
        const char* key;
        const char* value; // null: absent
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"DownloadMaxNames", nullptr, Download_i::DefaultMaxNames},
        {"DownloadMaxNames", "1", 1},
        {"DownloadMaxNames", "0", Download_i::DefaultMaxNames},
        {"DownloadMaxPushesPerHost", nullptr, Download_i::DefaultMaxPushesPerHost},
        {"DownloadMaxPushesPerHost", "1", 1},
        {"DownloadMaxPushesPerHost", "-3", Download_i::DefaultMaxPushesPerHost},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.value ? row.value : "(absent)"));
        MemoryConfigFile config;
        if (row.value)
            config.setValue("AppConfig", row.key, IVariant(row.value));
        Download_i::readSettings(config, "AppConfig");
        EXPECT_EQ(std::string(row.key) == "DownloadMaxNames" ? Download_i::maxNames() : Download_i::maxPushesPerHost(),
                  row.expected);
    }
}

// A store name must be one the service serves, whoever asks; the validation, which
// deletes local copies without a known signature, runs only for a caller of the
// publish allow list, and another caller's flag is ignored with a line that says so.
TEST_F(DownloadValidateCallers, StoreNamesAndValidateFlagsByCaller)
{
    struct Row {
        const char* command;
        const char* store;
        bool validate;
        const char* publishers;
        bool refused;
        bool deleted;
    };
    const char* other = "127.0.0.2";
    const char* us = "127.0.0.1";
    const Row rows[] = {
        {"prepare", "", false, other, false, false},
        {"prepare", "default", false, other, false, false},
        {"prepare", "classroom", false, other, false, false},
        {"prepare", "update", false, other, true, false},
        {"prepare", "default update", false, other, true, false},
        {"prepare", "nosuch", false, other, true, false},
        {"prepare", "", true, other, false, false},
        {"prepare", "classroom", true, other, false, false},
        {"prepare", "update", true, other, true, false},
        {"prepare", "update", true, us, true, false},
        {"prepare", "", true, us, false, true},
        {"prepare", "", true, "127.0.0.1/33", false, false},
        {"pushDownload", "update", true, other, true, false},
        {"pushDownload", "", true, other, false, false},
        {"pushDownload", "", true, us, false, true},
        {"dir", "update", false, other, true, false},
        {"dir", "classroom", false, other, false, false},
    };
    const std::string bytes = randomBytes(5000, 31);
    // One capture for the table: a client repeats these at will, so they are logged once a while.
    TWTest::LogCapture log("Download");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " '" + row.store + "' validate " + (row.validate ? "1" : "0") +
                     " publishers " + row.publishers);
        DownloadServer server(row.publishers);
        server.put("Main\\a.bin", 1, bytes);
        // A path the members of a peer group are served from, and one this process
        // keeps for itself.
        for (const char* path : {"classroom", "update"})
            for (const auto& store : AssetStore::pathStores(AssetStore::DefaultPath))
                AssetStore::addStoreToPath(store, path);
        Download_i::serveStore("classroom");
        const std::vector<FileRef> files{{"Main\\a.bin", 1, 0}};
        FileDataList page;
        const IException e = outcomeOf([&] {
            const std::string command = row.command;
            if (command == "prepare") {
                server.client(0x10000)->prepare(files, row.store, 1, row.validate, -1, page);
            } else if (command == "dir") {
                std::vector<FileRef> listed = files;
                server.client(0x10000)->dir(listed, row.store);
            } else {
                DiscardingPush push;
                ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
                push.pushDownload(files, 0x10000, row.store, 1, row.validate, -1);
            }
        });
        EXPECT_EQ(e.code(), row.refused ? 4 : 0) << e.message();
        if (row.refused) {
            EXPECT_EQ(e.message(), std::string("Download_i::") + row.command + " - Not Authorized");
        }
        FileRef ref("Main\\a.bin", 1, 0);
        EXPECT_EQ(AssetStore::open(ref, AssetStore::DefaultPath, true) == nullptr, row.deleted);
        if (std::string(row.command) == "prepare" && !row.refused && !row.deleted) {
            ASSERT_EQ(page.size(), 1u);
            EXPECT_EQ(std::string(page[0].data.begin(), page[0].data.end()), bytes);
        }
        Download_i::stopServingStore("classroom");
        AssetStore::unregisterPath("classroom");
        AssetStore::unregisterPath("update");
    }
    EXPECT_EQ(log->countOf("127.0.0.1 asked for the store 'update', which this service does not serve"), 1u);
    EXPECT_EQ(log->countOf("asked for the store"), 1u);
    EXPECT_EQ(log->countOf("Ignoring the validation 127.0.0.1 asked for: it is not a publishing host"), 1u);
}

// The publish allow list fails closed too: with a typo nobody publishes.
TEST(AllowListFailsClosed, DownloadPublishHostsWithATypoRefuseEveryCaller)
{
    for (const char* hosts : {"127.0.0.1/33", "", "127.0.0.1;127.0.0.2"}) {
        SCOPED_TRACE(std::string("'") + hosts + "'");
        DownloadServer server(hosts);
        FileData d;
        d.name = "Main\\new.bin";
        d.revision = 1;
        d.size = 3;
        d.data = Blob{'n', 'e', 'w'};
        const IException e = outcomeOf([&] { server.client(4096)->publish({d}); });
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.message(), "Download_i::publish - Not Authorized");
    }
}
