#pragma once
// What runtime tests share: the framework as the runtime sees it (settings over
// an in-memory configuration whose store chain is one SQLite store in a
// temporary folder, a log-out that can throw), the audio engine that notes its
// calls, and message boxes answered by the test.
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/AudioServices.h"
#include "runtime/PlatformUtilities.h"
#include "support/TempFolder.h"
#include "support/TestAudioEngine.h"

#include <functional>
#include <string>
#include <vector>

namespace RuntimeTest {
using namespace TW;

class TestApp : public IRuntimeApp {
public:
    TestApp() : m_dir("tw-runtime-"), m_settings(m_config, TWString(m_dir.path()), nullptr)
    {
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "sqlite");
        m_config.setValue("localStore", "name", "runtime");
        m_config.setValue("localStore", "filename", TWString(m_dir / "localstore.db"));
    }
    AppSettings& settings() override { return m_settings; }
    bool LogUserOut() override
    {
        journal.push_back("LogUserOut");
        if (logOutThrows)
            throw IException(0x1234, "session refused to end");
        return true;
    }
    bool stretchDesktopToWindow() const override { return stretch; }
    void SetStretchDesktopToWindow(bool s) override { stretch = s; }
    void setDesktopSize(std::int32_t width, std::int32_t height) override
    {
        journal.push_back("desktop " + std::to_string(width) + "x" + std::to_string(height));
    }
    MemoryConfigFile& config() { return m_config; }
    const std::string& folder() const { return m_dir.path(); }

    std::vector<std::string> journal;
    bool logOutThrows = false;
    bool stretch = false;

private:
    TWTest::TempFolder m_dir;
    MemoryConfigFile m_config;
    AppSettings m_settings;
};

using TestEngine = TWTest::TestAudioEngine;

// Every box the code shows, answered with the given button.
class Boxes {
public:
    explicit Boxes(int answer = MessageBoxAnswer::Ok) : m_answer(answer) {}
    struct Box {
        std::string caption;
        std::string text;
        int kind;
    };
    std::vector<Box> shown;

private:
    int m_answer;
    ScopedInstall<MessageBoxHandler> m_handler{&setMessageBoxHandler,
                                               [this](const TWString& c, const TWString& t, int k) {
                                                   shown.push_back({c, t, k});
                                                   return m_answer;
                                               }};
};

} // namespace RuntimeTest
