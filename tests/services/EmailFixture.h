#pragma once
// What the e-mail and status client tests share: tw-standin with the standard users
// and tests/data/standin/email.ini, alice logged in, the e-mail client allowed and
// ended after each test, and a wait for everything queued on the e-mail worker.
#include "AdminFixture.h"

#include "foundation/ThreadMessage.h"
#include "services/EmailClient.h"
#include "services/NamedServiceClient.h"

#include <condition_variable>
#include <sstream>

namespace TWTest {

// Runs after everything queued on the e-mail worker before it; false when the
// shut-down mark dropped it.
inline bool drainEmailWorker()
{
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    if (!TW::EmailClient::queue([&] {
            std::lock_guard<std::mutex> hold(lock);
            ran = true;
            done.notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return ran; });
    return true;
}

// The values of the posted thread messages of that source and name, oldest first.
inline std::vector<TW::IVariant> takePosted(const char* source, const char* name)
{
    TW::ThreadMessageList posted;
    TW::ThreadMessageDispatcher::instance().takeAll(posted);
    std::vector<TW::IVariant> values;
    for (const auto& m : posted)
        if (m->source().text() == source && m->name().text() == name)
            values.push_back(m->value());
    return values;
}

class EmailFixture : public AdminFixture {
protected:
    void SetUp() override
    {
        AdminFixture::SetUp();
        TW::EmailClient::clearShutdown();
        TW::ThreadMessageList drained;
        TW::ThreadMessageDispatcher::instance().takeAll(drained);
    }
    void TearDown() override
    {
        TW::EmailClient::Shutdown();
        TW::EmailClient::clearShutdown();
        TW::NetApp::setOnlineQuery(nullptr);
        TW::IAdmin::instance().endSession();
        AdminFixture::TearDown();
    }
    // The stand-in with the e-mail INI and the extra lines; alice logged in.
    void startEmail(const std::string& extra = std::string(), bool login = true)
    {
        std::ifstream email(std::string(TW_TEST_DATA_DIR) + "/standin/email.ini");
        std::stringstream text;
        text << email.rdbuf();
        startStandin(text.str() + "\n" + extra);
        if (login) {
            ASSERT_EQ(TW::IAdmin::instance().login("alice", "pw-secret", "school"), TW::loginOk);
        }
    }
    // The stand-in's logged requests of one service ("Email::..."), name lookups left out.
    std::vector<std::string> serviceRequests(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : m_standin->requests())
            if (line.starts_with(prefix))
                lines.push_back(line);
        return lines;
    }
    void goOffline()
    {
        TW::NetApp::setOnlineQuery([] { return false; });
    }
};

} // namespace TWTest
