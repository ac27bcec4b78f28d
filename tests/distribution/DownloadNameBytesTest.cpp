// The bytes the names of one download request may take together, at the limit and one
// past it, on loopback: "prepare", "pushDownload" and "dir" past it are refused with
// 3072 (one log line for them all); how many names a client puts into one request
// (as many as the bytes allow, at least one); the bound as a setting.
#include "DownloadSupport.h"

#include "distribution/PushDownload.h"
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "support/TestLog.h"

using namespace TW;
using namespace DownloadTest;

namespace {

struct NameBytesRestore {
    ~NameBytesRestore() { Download_i::setMaxNameBytes(Download_i::DefaultMaxNameBytes); }
};

// Four names of ten bytes each.
std::vector<FileRef> tenByteNames()
{
    std::vector<FileRef> files;
    for (int i = 0; i < 4; ++i)
        files.emplace_back("Main\\n" + std::to_string(i) + ".bi", 1, 0);
    return files;
}

class KeepNoPages : public PushDownload {
public:
    KeepNoPages() : PushDownload(2) { }
    void consume(const FileDataList&) override { }
};

template <class Op>
int refusalCodeOf(Op&& op)
{
    try {
        op();
    } catch (const IException& e) {
        return e.code();
    }
    return 0;
}

} // namespace

TEST(WorkInFlightBudget, DownloadNameBytesAtTheLimitAndOnePast)
{
    NameBytesRestore restore;
    DownloadServer server;
    server.put("Main\\n0.bi", 1, "zero");
    ASSERT_EQ(tenByteNames().front().name.size(), 10u);
    TWTest::LogCapture log("Download");
    const std::string refused = "names of more than 39 bytes, more than a request may carry";
    for (const std::uint32_t bound : {40u, 39u}) {
        SCOPED_TRACE(bound);
        Download_i::setMaxNameBytes(bound);
        const bool past = bound < 40;
        FileDataList page;
        EXPECT_EQ(refusalCodeOf([&] { server.client(4096)->prepare(tenByteNames(), TWString(), 1, false, -1, page); }),
                  past ? 3072 : 0);
        std::vector<FileRef> listed = tenByteNames();
        EXPECT_EQ(refusalCodeOf([&] { server.client(4096)->dir(listed, TWString()); }), past ? 3072 : 0);
        KeepNoPages push;
        ASSERT_TRUE(push.connectToEndpoint(Endpoint("127.0.0.1", server.port())));
        EXPECT_EQ(refusalCodeOf([&] { push.pushDownload(tenByteNames(), 4096, TWString(), 1, false, -1); }),
                  past ? 3072 : 0);
    }
    EXPECT_EQ(log->countOf(refused), 1u);
    // What one request may name: as many as the bytes allow, and at least one.
    const std::vector<FileRef> names = tenByteNames();
    Download_i::setMaxNameBytes(25);
    EXPECT_EQ(Download_i::namesPerRequest(names.begin(), names.end()), 2u);
    Download_i::setMaxNameBytes(5);
    EXPECT_EQ(Download_i::namesPerRequest(names.begin(), names.end()), 1u);
}

TEST(WorkInFlightBudget, DownloadNameBytesSetting)
{
    NameBytesRestore restore;
    const struct {
        const char* value;
        std::uint32_t expected;
    } rows[] = {{nullptr, Download_i::DefaultMaxNameBytes}, {"1", 1}, {"0", Download_i::DefaultMaxNameBytes}};
    for (const auto& row : rows) {
        MemoryConfigFile config;
        if (row.value)
            config.setValue("AppConfig", "DownloadMaxNameBytes", IVariant(row.value));
        Download_i::readSettings(config, "AppConfig");
        EXPECT_EQ(Download_i::maxNameBytes(), row.expected);
    }
}
