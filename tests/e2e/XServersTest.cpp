// Every way the tests start an X server of their own serves each client that comes while
// another leaves. Xvfb resets when its last client leaves and drops the connections being set
// up at that moment: a program starting as a test's tool left found no display there.
#include "support/Run.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace TWTest;

namespace {

const std::string kClients = shellQuote(TW_SOURCE_DIR "/tests/support/x-clients.sh");

struct Starter {
    const char* name;
    // Runs the clients on a server started this way: their output, the status in *status.
    std::function<std::string(int* status)> runClients;
};

const Starter kStarters[] = {
    {"TestsOwnServer",
     [](int* status) {
         XServer x(false);
         if (x.display().empty()) {
             *status = -1;
             return std::string("no server");
         }
         return x.run("bash " + kClients + " 2>&1", status);
     }},
    {"XvfbRunScript",
     [](int* status) {
         return runCommand(shellQuote(TW_SOURCE_DIR "/tests/support/xvfb-run.sh") + " -s '-screen 0 64x64x24' bash " +
                               kClients + " 2>&1",
                           status);
     }},
};

class XServers : public testing::TestWithParam<Starter> { };

} // namespace

TEST_P(XServers, ClientsThatComeAsOthersLeaveAreAllServed)
{
    int status = -1;
    const std::string out = GetParam().runClients(&status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("clients served"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Starters, XServers, testing::ValuesIn(kStarters),
                         [](const testing::TestParamInfo<Starter>& info) { return std::string(info.param.name); });
