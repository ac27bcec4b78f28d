#include "foundation/ExitHandlers.h"

#include <gtest/gtest.h>
#include <string>

using namespace TW;

namespace {

// Runs in a child process: the handlers also free process-wide tables.
int runOrderCheck()
{
    std::string order;
    registerExitHandler(makeFuncHandle([&] { order += 'A'; }));
    registerExitHandler(makeFuncHandle([&] { order += 'B'; }));
    registerExitHandler(new FuncHandleF<void>([&] {
        order += 'C';
        // Registered while running: runs in the same pass, next.
        registerExitHandler(makeFuncHandle([&] { order += 'D'; }));
    }));
    runExitHandlers();
    if (order != "CDBA")
        return 1;
    runExitHandlers();
    if (order != "CDBA")
        return 2;
    registerExitHandler(makeFuncHandle([&] { order += 'E'; }));
    runExitHandlers();
    return order == "CDBAE" ? 0 : 3;
}

} // namespace

TEST(ExitHandlers, RunNewestFirstAndStartAFreshList)
{
    EXPECT_EXIT(std::exit(runOrderCheck()), ::testing::ExitedWithCode(0), "");
}
