// AppControl requests with any arguments over a temporary data folder. The first
// byte chooses the command (the twelve of the table, then an unknown one), bit 0 of
// the second the caller (127.0.0.1 or 127.0.0.2); the rest are the request's values
// as they travel. Whatever the values, nothing is written outside the data folder's
// "logs" folder, and nothing leaves the dispatch. Network log targets are recorded,
// not made, so no packet leaves the machine.
#include "foundation/AppLog.h"
#include "net/AppControl.h"
#include "net/DispatchWork.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace TW;

namespace {

namespace fs = std::filesystem;

const char* const kFuzzCommands[] = {"addCtxLogFile", "addCtxLogDbg", "addCtxLogNet", "delCtxLog",  "addLogFile",
                                     "addLogDbg",     "addLogNet",    "delMainLog",   "clearLog",   "maxLvl",
                                     "metrics",       "clearMetrics", "unknown"};

class FuzzAppControl : public AppControl_i {
public:
    using AppControl_i::AppControl_i;
    void addCtxLogNet(const TWString&, const Endpoint&, int) override {}
};

const fs::path& fuzzRoot()
{
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tw-appcontrol-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        fs::create_directories(fs::path(pattern) / "data");
        return fs::path(pattern);
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code error;
            fs::remove_all(fuzzRoot(), error);
        });
        return true;
    }();
    (void)removedAtExit;
    return root;
}

// Only data/ in the root, only logs/ in data, only plain files in logs.
void checkNothingOutsideLogs()
{
    for (const auto& entry : fs::directory_iterator(fuzzRoot()))
        if (entry.path().filename() != "data")
            std::abort();
    for (const auto& entry : fs::directory_iterator(fuzzRoot() / "data"))
        if (entry.path().filename() != "logs" || !entry.is_directory())
            std::abort();
    if (fs::exists(fuzzRoot() / "data" / "logs"))
        for (const auto& entry : fs::directory_iterator(fuzzRoot() / "data" / "logs"))
            if (!entry.is_regular_file())
                std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const int threshold = AppLog::threshold();
    static const auto servant = makeCounted<FuzzAppControl>(TWString((fuzzRoot() / "data").string()));
    const char* command = kFuzzCommands[data[0] % (sizeof kFuzzCommands / sizeof kFuzzCommands[0])];
    const Endpoint caller((data[1] & 1) ? "127.0.0.2" : "127.0.0.1", 4000);

    auto received = std::make_unique<Request>();
    if (!TWFuzz::receiveWritten(*received, "AppControl", command, {data + 2, size - 2}))
        return 0;
    received->setDestination(caller);
    DispatchWork::dispatchNow(InterfacePtr::share(servant.get()), received.release(), true);

    AppLog::clearLoggers(2, "");
    AppLog::setThreshold(threshold);
    checkNothingOutsideLogs();
    return 0;
}
