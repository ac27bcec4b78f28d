// The program's network start and shutdown over the real services, against tw-standin on
// 127.0.0.1: the login cache, the domain's configuration items, the domain, the listener
// and servants, the look-ahead, the self-healing request and the crash marker. The UDP
// listener stays off (UdpPort 0), so nothing is broadcast.
#include "app/ProgramNetwork.h"

#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"
#include "foundation/LayeredConfigFile.h"
#include "net/ConnectionManager.h"
#include "net/LocalPeerDiscovery.h"
#include "net/NetSecurity.h"
#include "runtime/AppSettings.h"
#include "supervisor/Evaluator.h"
#include "support/StandinPeer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using TW::AppLog;
using TW::AppSettings;
using TW::ConfigFile;
using TW::ConnectionManager;
using TW::IVariant;
using TW::LayeredConfigFile;
using TW::ProgramServiceNetwork;
using TW::TWString;
using TWTest::StandinPeer;
using TWTest::TempFolder;
namespace LogLevel = TW::LogLevel;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A data folder whose TW.Ini (the layered configuration's priority 4) holds the lines
// given, the current folder while the test runs (self-healing opens its file by name).
class ProgramNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        TW::NetSecurity::setPublicKey(fileText(std::string(TW_TEST_DATA_DIR) + "/standin/server-pub.der"));
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override { std::filesystem::current_path(m_previousFolder); }

    // Stand-in with the extra INI text; TW.Ini pointed at it with the lines given.
    void startStandin(const std::string& extra = std::string())
    {
        m_standin = std::make_unique<StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra);
    }
    void writeIni(const std::string& appConfig, const std::string& more = std::string())
    {
        std::ofstream(m_dir / "TW.Ini") << "[AppConfig]\n"
                                        << "NSHost = 127.0.0.1\nNSPort = " << (m_standin ? m_standin->port() : 9)
                                        << "\nUdpPort = 0\n"
                                        << appConfig << more;
        m_config.setLayer(4, std::make_unique<ConfigFile>(TWString(m_dir / "TW.Ini"), 1));
        m_settings = std::make_unique<AppSettings>(m_config, TWString(m_dir.path()), nullptr);
    }
    std::unique_ptr<ProgramServiceNetwork> makeNetwork(int* checks = nullptr)
    {
        return std::make_unique<ProgramServiceNetwork>(*m_settings, nullptr, [checks] {
            if (checks)
                ++*checks;
            return true;
        });
    }
    bool logHas(const std::string& text) { return fileText(m_dir / "Tarnwick.log").find(text) != std::string::npos; }
    // Whether the texts come in this order in the lines, each after the one before.
    static bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts)
    {
        auto at = lines.begin();
        for (const std::string& text : texts) {
            at = std::find_if(at, lines.end(), [&text](const std::string& l) { return l.find(text) != std::string::npos; });
            if (at == lines.end())
                return false;
            ++at;
        }
        return true;
    }
    std::vector<std::string> logLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(fileText(m_dir / "Tarnwick.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempFolder m_dir{"tw-prognet-"};
    std::filesystem::path m_previousFolder;
    std::unique_ptr<StandinPeer> m_standin;
    LayeredConfigFile m_config;
    std::unique_ptr<AppSettings> m_settings;
};

TEST_F(ProgramNetwork, StartsOverTheRealServicesInOrder)
{
    startStandin();
    // With the send proxy on auto-detect the start checks that "Supervisor" can be reached.
    writeIni("ListenPort = 0\nLookAhead = 40\nUseSendProxy = autodetect\n", "[UserConfig]\nDefaultDomain = school\n");
    int checks = 0;
    auto network = makeNetwork(&checks);
    ASSERT_TRUE(network->init(*m_settings));
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(network->listenersAllowed());

    // The domain's items: the permanent one written to TW.Ini (and so one reconfiguration),
    // the temporary ones in front of it but not saved.
    EXPECT_EQ(m_standin->countOf("Security::getConfigItems school"), 1u);
    EXPECT_EQ(m_config.getValue("limits", "maxUsers").toInt(), 30);
    EXPECT_NE(fileText(m_dir / "TW.Ini").find("maxUsers"), std::string::npos);
    EXPECT_EQ(m_config.getValue("banner", "text").toString(), "Welcome");
    EXPECT_EQ(fileText(m_dir / "TW.Ini").find("Welcome"), std::string::npos);
    EXPECT_TRUE(logHas("Using default domain: school"));
    EXPECT_EQ(TW::LocalPeerDiscovery::domain(), "school");
    // The login cache is open in the data folder and holds the domain's items.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "cache/login.xcf"));
    // The look-ahead read into the evaluator.
    EXPECT_EQ(TW::SupervisorEvaluator::lookAheadDepth(), 40u);
    // The TCP listener and the servants; no UDP listener.
    ASSERT_NE(ConnectionManager::instance(), nullptr);
    EXPECT_NE(ConnectionManager::instance()->getListenerPort(""), 0);
    EXPECT_EQ(ConnectionManager::instance()->getListenerPort("udp"), 0);
    EXPECT_TRUE(ConnectionManager::findInterface("AppControl"));
    EXPECT_TRUE(ConnectionManager::findInterface("StatusMonitor"));
    // The computer's report is sent at every start while online.
    EXPECT_TRUE(m_standin->waitFor("Security::requestLog", 10));
    // The requests in the start's order: the items, the Supervisor's connection, the report.
    EXPECT_TRUE(inOrder(m_standin->requests(), {"Security::getConfigItems school", "NameServer::GetServerList Supervisor",
                                                "Security::requestLog"}))
        << ::testing::PrintToString(m_standin->requests());
    EXPECT_EQ(m_settings->getValue("AppConfig", "LastNSHost", IVariant("")).toString(), "127.0.0.1");
    EXPECT_EQ(m_settings->getValue("AppConfig", "LastNSPort", IVariant(0)).toInt(), m_standin->port());
    EXPECT_TRUE(m_settings->getValue("AppConfig", "AppRunning", IVariant(false)).toBool());

    network.reset();
    // The first pass, the reconfiguration for the changed item, the second pass, then the ordered shutdown.
    EXPECT_TRUE(inOrder(logLines(), {"Using default domain: school", "LocalPeerGroup has refCount = ",
                                     "Calling IAdmin::deinitialize.", "Calling NetApp::shutdown.",
                                     "Using default domain: school", "Entering INetwork::Shutdown.",
                                     "Calling EmailClient::Shutdown.", "Calling ACachedObjectProxy::deinitialize.",
                                     "Calling IAdmin::deinitialize.", "Calling CSupervisor::Cleanup.",
                                     "Calling CSuperCache::Cleanup.", "Calling IAssetProject::Cleanup.",
                                     "Calling IAssetDesc::ClearNameCache.", "Calling SQLiteDB::shutdown.",
                                     "Calling NetApp::shutdown.", "Calling ThreadManager::Shutdown."}))
        << fileText(m_dir / "Tarnwick.log");
    EXPECT_EQ(AppLog::count(LogLevel::Error), 0u) << AppLog::countReport();
    // A clean run leaves no crash marker.
    EXPECT_EQ(fileText(m_dir / "TW.Ini").find("AppRunning"), std::string::npos) << fileText(m_dir / "TW.Ini");
}

TEST_F(ProgramNetwork, SelfHealingStartsWhenAskedFor)
{
    struct Case {
        const char* name;
        const char* appConfig;
        const char* domainItems;
        bool start;
    };
    const Case cases[] = {
        {"nothing asks", "", "", false},
        {"RunSelfHealing in TW.Ini", "RunSelfHealing = true\n", "", true},
        {"DownloadAll in TW.Ini", "DownloadAll = true\n", "", true},
        {"the server's item", "", "TEMP.AppConfig.RunSelfHealing = true\n", true},
    };
    std::ostringstream extra;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        extra << "[Domain.d" << i << "]\nDescription = case\n" << cases[i].domainItems;
    startStandin(extra.str());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::filesystem::remove("SelfHealing.ini");
        writeIni(c.appConfig, "[UserConfig]\nDefaultDomain = d" + std::to_string(i) + "\n");
        auto network = makeNetwork();
        network->init(*m_settings);
        EXPECT_EQ(ConfigFile("SelfHealing.ini", 1).getValue("Control", "Start", IVariant(false)).toBool(), c.start);
        // The one-shot keys are gone after the start.
        EXPECT_EQ(fileText(m_dir / "TW.Ini").find("RunSelfHealing"), std::string::npos);
        EXPECT_EQ(fileText(m_dir / "TW.Ini").find("DownloadAll"), std::string::npos);
        network.reset();
        m_config.setLayer(3, nullptr, false);
    }
}

TEST_F(ProgramNetwork, ThePreviousRunsLogGoesUpWhenItEndedBadlyAndTheServerWantsIt)
{
    struct Case {
        const char* name;
        bool crashed;
        const char* wantLog;
        bool upload;
    };
    for (const Case& c : {Case{"crashed, wanted", true, "1", true}, Case{"clean, wanted", false, "1", false},
                          Case{"crashed, not wanted", true, "0", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder uploads("tw-prognet-up-");
        m_standin = std::make_unique<StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR,
                                                  std::string("[Standin]\nWantLog = ") + c.wantLog + "\n", 60,
                                                  std::vector<std::string>{"--upload-dir", uploads.path()});
        std::ofstream(m_dir / "Tarnwick.log") << "the run before\n";
        writeIni(c.crashed ? "AppRunning = true\n" : "", "[UserConfig]\nDefaultDomain = d\n[Domain.d]\n");
        auto network = makeNetwork();
        network->init(*m_settings);
        // The shutdown waits for the upload's work.
        network.reset();
        // The computer's report goes at every start; the log only after a bad end, when wanted.
        EXPECT_EQ(m_standin->countOf("Security::requestLog"), 1u);
        EXPECT_EQ(m_standin->countOf("Security::recordLog"), c.upload ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(uploads / "upload-0.gz"), c.upload);
        if (c.upload) {
            const std::vector<std::string> lines = m_standin->requests();
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [](const std::string& l) { return l.rfind("Security::recordLog", 0) == 0; });
            ASSERT_NE(line, lines.end());
            EXPECT_NE(line->find("autosend of runtime log from d"), std::string::npos) << *line;
        }
        m_config.setLayer(3, nullptr, false);
    }
}

TEST_F(ProgramNetwork, AnUncleanRunKeepsItsLogAndItsMarker)
{
    std::ofstream(m_dir / "Tarnwick.log") << "the run before\n";
    writeIni("GoOnline = false\nAppRunning = true\n");
    int checks = 0;
    {
        auto network = makeNetwork(&checks);
        ASSERT_TRUE(network->init(*m_settings));
        EXPECT_EQ(checks, 1);
        // Offline: no listener, no servant.
        EXPECT_FALSE(network->listenersAllowed());
        EXPECT_FALSE(ConnectionManager::findInterface("StatusMonitor"));
        EXPECT_EQ(network->previousRunLog(), m_dir / "logs/Tarnwick.0.log");
        EXPECT_EQ(fileText(m_dir / "logs/Tarnwick.0.log"), "the run before\n");
        EXPECT_TRUE(m_settings->getValue("AppConfig", "AppRunning", IVariant(false)).toBool());
        TW_LOG(LogLevel::Error, "RT", "Test", "run", "something failed");
    }
    // Errors were counted: the marker stays for the next start.
    EXPECT_NE(fileText(m_dir / "TW.Ini").find("AppRunning"), std::string::npos);
    EXPECT_NE(fileText(m_dir / "Tarnwick.log").find("From (Test::run): something failed"), std::string::npos);
    AppLog::clearLoggers(2, "");

    writeIni("AllowListeners = false\nDoLogging = false\n");
    auto quiet = makeNetwork(&checks);
    quiet->init(*m_settings);
    // Listeners not allowed: no firewall check, no logger.
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(quiet->listenersAllowed());
    EXPECT_EQ(AppLog::loggerCount(), 0u);
}

} // namespace
