// The demo login scene's words for the result codes of a login, as its script
// (the class Main.TarnwickLogin in the demo folder's store) gives them to the status
// line: each code the login reports has words of its own, so that a learner can tell
// a wrong password from a missing connection, and a code the table does not know
// still says that the login failed.
#include "DemoFolder.h"

#include <set>
#include <string>

using namespace TW;
using namespace DemoTest;

namespace {

std::string loginWords(DemoWorld& world, JClass* login, std::int32_t code)
{
    IVariant result;
    world.vm.executeMethod(result, login, 0, NameAtomTable::intern("resultWords"), {code}, true);
    return result.toString().std();
}

class LoginResultWords : public DemoWorldTest {};

} // namespace

TEST_F(LoginResultWords, EachCodeGivesItsWords)
{
    // The codes of the login's outcome, their causes and what they mean to a learner.
    struct Row {
        std::int32_t code;
        const char* cause;
        const char* words;
    };
    const Row rows[] = {
        {0, "logged in", "Signed in. Your lesson starts."},
        {1, "authFailure", "Wrong user name or password."},
        {2, "dupLogin, or still logging off", "This user is signed in already."},
        {3, "the Supervisor found no subscription", "This user has no subscription."},
        {4, "netFailure, or nothing obtainable", "No connection to the server."},
        {5, "the Supervisor's load failed", "Your lessons could not be loaded."},
        {6, "the session began closing", "The program is closing."},
        {7, "the schedule could not be built", "Your lessons could not be read."},
        {8, "no evaluator", "Your lessons could not be prepared."},
        {9, "disabled", "This account is disabled."},
        {10, "noClass", "This user is in no class."},
        {11, "an exception or an unknown answer", "Signing in failed on an unexpected error."},
        {12, "restricted", "This account may not sign in here."},
        {13, "invalidToken", "The sign-in link is not valid."},
        {14, "ssoConfig", "Single sign-on is not set up here."},
        {15, "a code the login does not give", "Signing in failed."},
        {-1, "a code the login does not give", "Signing in failed."},
    };
    JClass* login = world().scriptClass("Main.TarnwickLogin");
    ASSERT_TRUE(login);
    std::set<std::string> distinct;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.cause);
        const std::string got = loginWords(world(), login, r.code);
        EXPECT_EQ(got, r.words);
        if (r.code >= 0 && r.code <= 14)
            distinct.insert(got);
    }
    EXPECT_EQ(distinct.size(), 15u) << "two codes share their words";
}
