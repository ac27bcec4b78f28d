// The network start-up and shutdown over a recording double of every service
// they call; the configuration is a layered one over a real TW.Ini.
#include "services/NetworkStart.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/LayeredConfigFile.h"
#include "runtime/AppSettings.h"

#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace TW;

namespace {

using Step = NetworkServices::Step;

// Records each call as one line; answers as configured.
class RecordingServices : public NetworkServices {
public:
    // Calls in the order they were made. Tests look them up by prefix or compare the whole list,
    // so the wording of each line is part of what they check.
    std::vector<std::string> calls;
    // Changed by the calls themselves: netStart sets it, while netGoOffline and the NetShutdown
    // step clear it.
    bool online = true;
    bool startThrows = false;
    bool configItemsThrow = false;
    bool configItemsAnswer = true;
    SectionMap temporaryItems;
    SectionMap permanentItems;
    std::map<TWString, TWString> discovery;
    bool errors = false;
    bool requestLogAnswer = false;
    bool supervisorThrows = false;
    // Numeric value of the Step at which run throws.
    int throwAtStep = -1;
    // What netNameServer reports until netSetNameServer replaces it. Startup saves it as
    // LastNSHost and LastNSPort.
    NameServer server{"ns.example", 9000};
    std::int32_t action = 0;
    // Work handed to queue, kept here until a test runs it by hand.
    std::function<void()> queued;

    void note(const std::string& line) { calls.push_back(line); }
    bool called(const std::string& prefix) const { return count(prefix) != 0; }
    // Matches by prefix, so "join" counts joins of whatever group. Prefixes must be long enough to
    // tell calls apart: "discover" would also match "discoveryDomain school", hence "discover 2",
    // and "defaultGroup " keeps its blank so as not to match "defaultGroupName".
    std::size_t count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // Position of the first matching call, or -1 if there is none. Later repeats are not seen, so
    // order checks compare first occurrences.
    std::ptrdiff_t indexOf(const std::string& prefix) const
    {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].compare(0, prefix.size(), prefix) == 0)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    void run(Step step) override
    {
        // Noted before the throw, so the failing step itself still shows up in the list.
        note("run " + std::to_string(static_cast<int>(step)));
        if (static_cast<int>(step) == throwAtStep)
            throw IException(1, "step failed");
        if (step == Step::NetShutdown)
            online = false;
    }
    bool setupLog(AppSettings&, const TWString& folder, TWString& previous) override
    {
        note("setupLog " + folder);
        // Names the earlier log that startup uploads through adminRecordLog when adminRequestLog
        // answers true.
        previous = "prev.log";
        return true;
    }
    bool errorsCounted() override { return errors; }
    bool traceEnabled() override { return false; }
    // Only noted. The loggers in AppLog stay registered, so a capturing logger keeps working after
    // Shutdown makes this call.
    void clearLoggers() override { note("clearLoggers"); }
    void adminServerTimeSkew(std::int64_t s) override { note("skew " + std::to_string(s)); }
    void adminInitialize(const TWString& f) override { note("adminInitialize " + f); }
    void adminInitPeerGroup() override { note("initPeerGroup"); }
    bool adminGetConfigItems(const TWString& domain, SectionMap& temporary, SectionMap& permanent) override
    {
        note("getConfigItems " + domain);
        if (configItemsThrow)
            throw IException(7, "no admin");
        // Filled in after the throw, so a failing request leaves both of the caller's maps as they
        // were.
        temporary = copySections(temporaryItems);
        permanent = copySections(permanentItems);
        return configItemsAnswer;
    }
    bool adminRequestLog(const TWString& domain, bool send) override
    {
        note("requestLog " + domain + (send ? " send" : ""));
        return requestLogAnswer;
    }
    void adminRecordLog(const TWString& path, const TWString& text, const TWString& domain) override
    {
        note("recordLog " + path + "|" + text + "|" + domain);
    }
    void registerHandler(bool on) override { note(on ? "register" : "unregister"); }
    // The payload is not recorded, so tests can check only which message was posted and how often.
    void post(const char* source, const char* name, const IVariant&) override
    {
        note(std::string("post ") + source + " " + name);
    }
    void queue(const char* name, std::function<void()> work) override
    {
        note(std::string("queue ") + name);
        // The work is not run here, which lets a test look at the state between queuing and
        // running. A second call replaces work that has not run yet.
        queued = std::move(work);
    }
    void netReadSettings(const TWString& host) override { note("netReadSettings " + host); }
    void netReadProxySettings() override { note("netReadProxySettings"); }
    NameServer netNameServer() override { return server; }
    void netSetNameServer(const NameServer& s) override
    {
        server = s;
        note("setNameServer " + s.host + ":" + std::to_string(s.port));
    }
    void netStart() override
    {
        note("netStart");
        // Throws before online is set, so a failed start does not change the flag. It becomes
        // false only if the caller then goes offline.
        if (startThrows)
            throw IException(3, "no sockets");
        online = true;
    }
    void netGoOffline() override
    {
        note("goOffline");
        online = false;
    }
    bool netOnline() override { return online; }
    void netAddTcpListener(std::int32_t port) override { note("tcp " + std::to_string(port)); }
    void netAddUdpListener(const TWString& name, std::int32_t port) override
    {
        note("udp " + name + " " + std::to_string(port));
    }
    void netCreateNameServiceClient() override { note("nameServiceClient"); }
    void netClearEndpointCache() override { note("clearEndpointCache"); }
    void netSetTrace(bool on) override { note(on ? "trace on" : "trace off"); }
    bool netProxyAutoDetect() override { return true; }
    void assertSupervisorConnection() override
    {
        note("assertConnection");
        if (supervisorThrows)
            throw IException(4, "refused");
    }
    void registerServants() override { note("servants"); }
    std::map<TWString, TWString> discoverDomains(int ticks) override
    {
        note("discover " + std::to_string(ticks));
        return discovery;
    }
    void setDiscoveryDomain(const TWString& d) override { note("discoveryDomain " + d); }
    void setDefaultGroup(const TWString& n) override { note("defaultGroup " + n); }
    void setDefaultGroupName(const TWString& n) override { note("defaultGroupName " + n); }
    // The group joined when discovery has not supplied one, which is why a normal start shows
    // "join configured".
    TWString configuredGroupName() override { return "configured"; }
    std::int32_t readConnectionTimeout(const TWString& g) override
    {
        note("readTimeout " + g);
        return 5;
    }
    void setConnectionTimeout(std::int32_t t) override { note("setTimeout " + std::to_string(t)); }
    void joinGroup(const TWString& n) override { note("join " + n); }
    std::int32_t groupRefCount() override { return 1; }
    void leaveGroup() override { note("leave"); }
    std::int32_t updateAction() override { return action; }
    void setUpdateAction(std::int32_t c) override
    {
        action = c;
        note("updateAction " + std::to_string(c));
    }
    void setAutoUpdateDisabled(bool d) override { note(d ? "autoUpdate off" : "autoUpdate on"); }
    void setReportVersionMismatch(bool r) override { note(r ? "mismatch on" : "mismatch off"); }
    // Used when the configuration has no LookAhead; a start without that key passes 75 back to
    // setLookAhead.
    std::int32_t lookAhead() override { return 75; }
    void setLookAhead(std::int32_t v) override { note("lookAhead " + std::to_string(v)); }
    void setSuperCachePeerLimits(std::int32_t total, std::int32_t one) override
    {
        note("peerLimits " + std::to_string(total) + " " + std::to_string(one));
    }
    // Defaults that the configuration overrides one by one: an InactivityIgnoreThreshold of -1 and
    // a LogoutTimeout of 60 give "limits -1 60 14400".
    InactivityLimits inactivityLimits() override { return {150, 1200, 14400}; }
    void setInactivityLimits(const InactivityLimits& l) override
    {
        note("limits " + std::to_string(l.ignoreThreshold) + " " + std::to_string(l.logout) + " " +
             std::to_string(l.shutdown));
    }
    void requestSelfHealing() override { note("selfHealing"); }
};

// Builds a map of one section holding one key, the smallest set of configuration items a test can
// hand out.
SectionMap sections(const char* section, const char* key, const IVariant& value)
{
    SectionMap map;
    auto items = CountedPointer<VDictionary>::adopt(new VDictionary());
    (*items)[key] = value;
    map[section] = items;
    return map;
}

// Gives the same text that RecordingServices::run notes, so the two formats must be changed
// together.
std::string step(Step s)
{
    return "run " + std::to_string(static_cast<int>(s));
}

// Gives each test its own folder with a real TW.Ini, the layered configuration over it, and the
// recording services. SetUp has already written and loaded iniText when the test body starts, so a
// test that changes the text must write the file and call loadConfig again before start.
class NetworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini = dir.path() + "/TW.Ini";
        std::ofstream(ini) << iniText;
        loadConfig();
    }
    void loadConfig()
    {
        // The settings are built on this configuration, so both are replaced together. A network
        // initialised with the old settings has to be reset first, since its destructor may still
        // run the shutdown.
        config = std::make_unique<LayeredConfigFile>();
        // TW.Ini sits at layer 4, which leaves layer 3 in front of it for the temporary items.
        config->addLayer(std::make_unique<ConfigFile>(TWString(ini), 1), 4);
        settings = std::make_unique<AppSettings>(*config, TWString(dir.path()), nullptr);
    }
    void start()
    {
        // The callback notes "firewall" when it is asked, so a test can tell a refused listener
        // from one that was never considered. Its answer decides whether listeners, and with them
        // domain discovery, are used.
        network = std::make_unique<ServiceNetwork>(services, [this] {
            services.note("firewall");
            return firewallAnswer;
        });
        network->init(*settings);
    }
    // Reads through all layers, so it sees temporary items that saved does not.
    IVariant app(const char* key) { return config->getValue("AppConfig", key); }
    // What the saved TW.Ini holds, read again from disk.
    IVariant saved(const char* section, const char* key)
    {
        // A fresh ConfigFile is opened each time, so the answer comes from the disk and not from
        // values held in config.
        ConfigFile file(TWString(ini), 0);
        return file.getValue(section, key);
    }

    // A configured domain keeps startup from trying discovery. The DomainDiscovery tests replace
    // this text to leave the domain out.
    std::string iniText = "[ UserConfig ]\nDefaultDomain = school\n";
    // Declared before config, settings and network, so the folder is still there when they are
    // destroyed.
    TWTest::TempFolder dir{"tw-network-"};
    std::string ini;
    std::unique_ptr<LayeredConfigFile> config;
    std::unique_ptr<AppSettings> settings;
    RecordingServices services;
    bool firewallAnswer = true;
    std::unique_ptr<ServiceNetwork> network;
    // Points into the object that logger keeps alive; null until capture is called.
    TWTest::CapturingLogger* log = nullptr;
    SmartPointer<Logger> logger;

    // Call this before the action whose log lines are wanted, since earlier lines are not
    // captured. A repeated call points log at a new, empty logger.
    void capture()
    {
        const auto made = makeCounted<TWTest::CapturingLogger>();
        logger = SmartPointer<Logger>(made);
        log = made.get();
        AppLog::addLogger(logger, "Net");
    }
    void TearDown() override
    {
        // The network goes first, because its destructor can run the shutdown, which still uses
        // the services and settings. The loggers are cleared afterwards because AppLog outlives
        // the fixture.
        network.reset();
        AppLog::clearLoggers(2, "");
    }
};

class NetworkStartup : public NetworkFixture {};
class DomainDiscovery : public NetworkFixture {};
class NetworkShutdown : public NetworkFixture {};

} // namespace

TEST_F(NetworkStartup, ConfiguredDomainRunsEveryStepInOrder)
{
    capture();
    start();
    ASSERT_TRUE(log->contains("Default NSHOST: localhost"));
    EXPECT_TRUE(log->contains("Using default domain: school"));
    // Other calls may lie between these; only their relative order is checked. The ini sets just
    // the domain, so the numbers are defaults: port 0 for TCP, 12499 for UDP, 75 for the
    // look-ahead.
    const std::vector<std::string> order = {"setupLog", "skew 0", "register", "firewall", "netReadSettings localhost",
        "netReadProxySettings", "lookAhead 75", "updateAction 0", "autoUpdate on", "mismatch on", "adminInitialize",
        "netStart", "tcp 0", "udp udp 12499", "discoveryDomain school", "readTimeout configured", "setTimeout 5",
        "peerLimits 10 5", "join configured", "initPeerGroup", "nameServiceClient", "getConfigItems school",
        "trace off", "assertConnection", step(Step::FormatVersionCheck), step(Step::SqliteSettings),
        step(Step::CachedObjectsInitialize), step(Step::EventLog), step(Step::AssetProjectsInitialize),
        step(Step::SuperCacheInitialize), "servants", step(Step::StartSharing), step(Step::EmailClearShutdown),
        "limits 150 1200 14400", "leave", "requestLog school send"};
    // Starting at -1 makes the first call acceptable at index 0, while a missing call, also -1,
    // fails the strict comparison.
    std::ptrdiff_t last = -1;
    for (const auto& call : order) {
        SCOPED_TRACE(call);
        const std::ptrdiff_t at = services.indexOf(call);
        ASSERT_GT(at, last);
        last = at;
    }
    EXPECT_FALSE(services.called("discover 2"));
    EXPECT_FALSE(services.called("recordLog"));
    EXPECT_FALSE(services.called("selfHealing"));
    // The marker is on disk while the program runs, so it remains there if the program ends
    // without a clean shutdown.
    EXPECT_TRUE(saved("AppConfig", "AppRunning").toBool());
    EXPECT_EQ(saved("AppConfig", "LastNSHost").toString(), "ns.example");
    EXPECT_EQ(saved("AppConfig", "LastNSPort").toInt(), 9000);
}

TEST_F(NetworkStartup, SettingsDecideListenersUpdatesLimitsAndOneShots)
{
    // The ini lines are added to the AppConfig section. Both lists hold prefixes, so "udp" under
    // absent rules out every UDP listener.
    struct Case {
        const char* ini;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The update rows show two decisions. FAIL gives code 4 and turns automatic updates off,
    // unless DisableAutoUpdate is explicitly false. An unknown word such as "sometimes" sets no
    // action at all but also turns them off, and DisableAutoUpdate = 0 again wins.
    const Case cases[] = {
        {"GoOnline = false\n", {"goOffline", "autoUpdate off", "mismatch off", "join configured"},
         {"tcp", "udp", "getConfigItems", "initPeerGroup", "servants"}},
        {"AllowListeners = false\n", {"autoUpdate on", "getConfigItems"}, {"firewall", "servants", "tcp", "udp"}},
        {"DevelopmentMode = true\nUdpPort = 7\n", {"tcp 0", "servants"}, {"udp", step(Step::StartSharing)}},
        {"ListenPort = 4000\nUdpPort = 0\n", {"tcp 4000"}, {"udp"}},
        {"UpdateAction = FAIL\n", {"updateAction 4", "autoUpdate off", "mismatch off"}, {}},
        {"UpdateAction = Fail\nDisableAutoUpdate = false\n", {"updateAction 4", "autoUpdate on", "mismatch on"}, {}},
        {"UpdateAction = notify\n", {"updateAction 2", "autoUpdate on"}, {}},
        {"UpdateAction = sometimes\n", {"autoUpdate off"}, {"updateAction"}},
        {"UpdateAction = sometimes\nDisableAutoUpdate = 0\n", {"autoUpdate on"}, {"updateAction"}},
        {"LookAhead = 20\nInactivityIgnoreThreshold = -1\nLogoutTimeout = 60\n", {"lookAhead 20", "limits -1 60 14400"}, {}},
        {"RunSelfHealing = true\n", {"selfHealing"}, {}},
        {"DownloadAll = 1\n", {"selfHealing"}, {}},
        {"NetworkTrace = true\n", {"trace on"}, {}},
        {"serverTimeSkew = -30\n", {"skew -30"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        iniText = std::string("[ UserConfig ]\nDefaultDomain = school\n[ AppConfig ]\n") + c.ini;
        std::ofstream(ini) << iniText;
        loadConfig();
        // Clears the calls and flags of the previous row.
        services = RecordingServices();
        start();
        for (const auto& p : c.present)
            EXPECT_TRUE(services.called(p)) << p;
        for (const auto& a : c.absent)
            EXPECT_FALSE(services.called(a)) << a;
        // These two keys are one-shot requests: startup removes them from TW.Ini, so the next
        // start does not repeat the self-healing.
        EXPECT_TRUE(saved("AppConfig", "RunSelfHealing").isNull());
        EXPECT_TRUE(saved("AppConfig", "DownloadAll").isNull());
        // Shut down before the next row replaces the settings this network was given.
        network.reset();
    }
}

TEST_F(NetworkStartup, FailingNetworkStartGoesOfflineWithTheAlert)
{
    capture();
    services.startThrows = true;
    start();
    EXPECT_TRUE(log->contains("Disabling Network!!! Network init error: Caught "));
    EXPECT_FALSE(services.online);
    // Startup carries on without a network: the servants are still registered, but no log is
    // requested.
    EXPECT_TRUE(services.called("servants"));
    EXPECT_FALSE(services.called("requestLog"));
}

TEST_F(NetworkStartup, PreviousLogIsUploadedWhenAsked)
{
    services.requestLogAnswer = true;
    start();
    EXPECT_TRUE(services.called("recordLog prev.log|autosend of runtime log from school|school"));
}

TEST_F(NetworkStartup, ChangedItemsReconfigureOnceAndLayerTheTemporaryOnes)
{
    // TW.Ini has no NSHost, so this item counts as a change and forces a second pass over the
    // network start.
    services.temporaryItems = sections("AppConfig", "NSHost", IVariant("other.example"));
    services.permanentItems = sections("Media", "Volume", IVariant(3));
    capture();
    start();
    // The items are asked for only once although the network starts twice, so the second pass
    // cannot set off a third. The servants, too, are registered once for both passes.
    EXPECT_EQ(services.count("getConfigItems"), 1u);
    EXPECT_EQ(services.count("netStart"), 2u);
    EXPECT_EQ(services.count("join"), 2u);
    EXPECT_EQ(services.count("leave"), 2u);
    EXPECT_EQ(services.count("servants"), 1u);
    EXPECT_TRUE(services.called("clearEndpointCache"));
    EXPECT_TRUE(services.called("defaultGroupName "));
    // The admin part is taken down before the network it was started on.
    EXPECT_LT(services.indexOf(step(Step::AdminDeinitialize)), services.indexOf(step(Step::NetShutdown)));
    EXPECT_TRUE(log->contains("LocalPeerGroup has refCount = 1"));
    // The temporary item lies in front of TW.Ini without reaching it; the permanent one is saved.
    EXPECT_EQ(app("NSHost").toString(), "other.example");
    EXPECT_TRUE(saved("AppConfig", "NSHost").isNull());
    EXPECT_EQ(saved("Media", "Volume").toInt(), 3);
    ASSERT_NE(config->layerAt(3), nullptr);
}

TEST_F(NetworkStartup, ItemsEqualToTheConfigurationChangeNothing)
{
    iniText += "[ AppConfig ]\nNSHost = same\n";
    std::ofstream(ini) << iniText;
    loadConfig();
    services.temporaryItems = sections("AppConfig", "NSHost", IVariant("same"));
    start();
    EXPECT_EQ(services.count("netStart"), 1u);
    // Equal values add no temporary layer and cause no second start.
    EXPECT_EQ(config->layerAt(3), nullptr);
}

TEST_F(NetworkStartup, FailingConfigItemsFallBackToTheLastNameServer)
{
    iniText += "[ AppConfig ]\nLastNSHost = last.example\nLastNSPort = 8100\n";
    std::ofstream(ini) << iniText;
    loadConfig();
    // The item request and the supervisor connection both fail here, yet ConnectFailed is posted
    // just once.
    services.configItemsThrow = true;
    services.supervisorThrows = true;
    capture();
    start();
    EXPECT_TRUE(log->contains(", while trying to getConfigItems. Falling back to last host and port."));
    EXPECT_EQ(services.count("post Net ConnectFailed"), 1u);
    // The last known server is put in place as NSHost and NSPort, and the network starts a second
    // time with it. The items are not requested again, so a server that keeps failing cannot cause
    // a loop.
    EXPECT_EQ(app("NSHost").toString(), "last.example");
    EXPECT_EQ(app("NSPort").toInt(), 8100);
    EXPECT_EQ(services.count("netStart"), 2u);
    EXPECT_EQ(services.count("getConfigItems"), 1u);
}

TEST_F(NetworkStartup, OfflineAnswerSkipsTheItems)
{
    services.startThrows = true;
    services.temporaryItems = sections("AppConfig", "NSHost", IVariant("other"));
    start();
    // The request is made, but its answer is not applied while offline: the differing NSHost
    // neither reaches the configuration nor restarts the network.
    EXPECT_TRUE(services.called("getConfigItems"));
    EXPECT_EQ(services.count("netStart"), 1u);
    EXPECT_TRUE(app("NSHost").isNull());
}

TEST_F(NetworkStartup, MessagesFollowSkewDomainAndNameServer)
{
    start();
    network->handleMessage("IAdmin", "ServerTimeSkew", IVariant(12));
    EXPECT_EQ(app("serverTimeSkew").toInt(), 12);
    // A message without a value is ignored and the earlier skew of 12 stays.
    network->handleMessage("IAdmin", "ServerTimeSkew", IVariant());
    EXPECT_EQ(app("serverTimeSkew").toInt(), 12);

    services.permanentItems = sections("AppConfig", "NSPort", IVariant(9100));
    auto change = CountedPointer<VDictionary>::adopt(new VDictionary());
    (*change)["Old"] = IVariant("school");
    (*change)["New"] = IVariant("college");
    network->handleMessage("ConfigData", "DefaultDomainChanged", IVariant(change));
    ASSERT_TRUE(services.called("queue INetwork::handleDomainChange"));
    // The handler only queues the change. The new domain's items are fetched when the queued work
    // runs.
    EXPECT_FALSE(services.called("getConfigItems college"));
    services.queued();
    EXPECT_TRUE(services.called("getConfigItems college"));
    EXPECT_TRUE(services.called("post ConfigData ConfigChanged"));

    auto changed = CountedPointer<VDictionary>::adopt(new VDictionary());
    (*changed)["AppConfig"] = IVariant(CountedPointer<VDictionary>::adopt(new VDictionary()));
    // Startup has read the proxy settings already, so the checks below count from here.
    const std::size_t proxyReads = services.count("netReadProxySettings");
    network->handleMessage("ConfigData", "ConfigChanged", IVariant(changed));
    // The port 9100 came with the college items, while the host stays ns.example because no NSHost
    // is configured.
    EXPECT_TRUE(services.called("setNameServer ns.example:9100"));
    EXPECT_EQ(services.count("netReadProxySettings"), proxyReads + 1);
    network->handleMessage("ConfigData", "ConfigChanged", IVariant(changed));
    // The same message again finds the name server already set to 9100, so nothing is read a
    // second time.
    EXPECT_EQ(services.count("netReadProxySettings"), proxyReads + 1);
}

TEST_F(NetworkStartup, UpdateActionNames)
{
    // Case does not matter, but the whole word must match: "upd" and "failing" both give 5, the
    // code for an unknown name. An empty name counts as "update".
    const std::pair<const char*, int> cases[] = {{"", 0}, {"update", 0}, {"SOFT", 1}, {"Notify", 2}, {"ignore", 3},
                                                  {"fail", 4}, {"failing", 5}, {"upd", 5}};
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(updateActionCode(name), code);
    }
}

TEST_F(DomainDiscovery, AnswersDecideTheDomainAndTheGroup)
{
    struct Case {
        const char* name;
        std::map<TWString, TWString> answers;
        bool listeners;
        const char* domain; // stored DefaultDomain, "" for none
        const char* group;  // default group set, "" for none
        bool needsConfiguration;
    };
    // One peer supplies both domain and group. Several peers that agree on school supply the
    // domain only, so configuration is still needed, while the same agreement on tarnwick clears
    // that need. Disagreeing peers count as no answer, and without listeners no peer is asked.
    const Case cases[] = {
        {"one peer", {{"lab-2", "school"}}, true, "school", "lab-2", false},
        {"no peer", {}, true, "", "", true},
        {"disagreeing peers", {{"a", "school"}, {"b", "college"}}, true, "", "", true},
        {"own domain", {{"a", "tarnwick"}, {"b", "tarnwick"}}, true, "tarnwick", "", false},
        {"several agreeing peers", {{"a", "school"}, {"b", "school"}}, true, "school", "", true},
        {"no listeners", {{"lab-2", "school"}}, false, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a DefaultDomain in the file, startup has to look for one.
        iniText = "";
        std::ofstream(ini) << iniText;
        loadConfig();
        services = RecordingServices();
        services.discovery = c.answers;
        firewallAnswer = c.listeners;
        capture();
        start();
        EXPECT_EQ(services.called("discover 2"), c.listeners);
        EXPECT_EQ(saved("UserConfig", "DefaultDomain").toString(), c.domain);
        EXPECT_EQ(services.called("defaultGroup "), *c.group != 0);
        if (*c.group) {
            EXPECT_TRUE(services.called(std::string("join ") + c.group));
        }
        EXPECT_EQ(saved("AppConfig", "NeedsConfiguration").toBool(), c.needsConfiguration);
        if (*c.domain) {
            EXPECT_TRUE(log->contains(std::string("Auto discovered domain: ") + c.domain));
            EXPECT_TRUE(services.called("servants") || !c.listeners);
        } else {
            // The demo domain is a fallback for this run only: it is used for the log request but
            // not stored, and no group is joined and no items are fetched.
            EXPECT_TRUE(log->contains("Could not auto discover domain. Defaulting to demo."));
            EXPECT_FALSE(services.called("join"));
            EXPECT_FALSE(services.called("servants"));
            EXPECT_FALSE(services.called("getConfigItems"));
            EXPECT_TRUE(services.called("requestLog demo"));
        }
        network.reset();
        // Each row adds its own logger, so the old one is removed before the next row.
        AppLog::clearLoggers(2, "");
    }
}

TEST_F(DomainDiscovery, DevelopmentModeNeverDiscovers)
{
    iniText = "[ AppConfig ]\nDevelopmentMode = true\n";
    std::ofstream(ini) << iniText;
    loadConfig();
    // A peer would answer, so an empty DefaultDomain can only mean that it was not asked.
    services.discovery = {{"lab", "school"}};
    start();
    EXPECT_FALSE(services.called("discover 2"));
    EXPECT_TRUE(saved("AppConfig", "NeedsConfiguration").toBool());
    EXPECT_TRUE(saved("UserConfig", "DefaultDomain").isNull());
}

TEST_F(NetworkShutdown, StepsRunInOrderAndACleanRunRemovesTheMarker)
{
    start();
    ASSERT_TRUE(saved("AppConfig", "AppRunning").toBool());
    // Drops the startup calls, so the whole list can be compared and an extra call during shutdown
    // fails the test too.
    services.calls.clear();
    capture();
    network->Shutdown();
    const std::vector<std::string> expected = {"unregister", step(Step::EmailShutdown), step(Step::CachedObjectsDeinitialize),
        step(Step::AdminDeinitialize), step(Step::SupervisorCleanup), step(Step::SuperCacheCleanup),
        step(Step::AssetProjectsCleanup), step(Step::AssetNameCacheClear), step(Step::SqliteShutdown),
        step(Step::NetShutdown), step(Step::ThreadManagerShutdown), "clearLoggers"};
    EXPECT_EQ(services.calls, expected);
    EXPECT_TRUE(saved("AppConfig", "AppRunning").isNull());
    EXPECT_TRUE(log->contains("Entering INetwork::Shutdown."));
    EXPECT_TRUE(log->contains("Calling ThreadManager::Shutdown."));
    // The destructor does not run it again.
    services.calls.clear();
    network.reset();
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(NetworkShutdown, AnErrorKeepsTheMarker)
{
    start();
    services.errors = true;
    // Here the shutdown is run by the destructor. Counted errors make it leave the marker that
    // startup saved.
    network.reset();
    EXPECT_TRUE(saved("AppConfig", "AppRunning").toBool());
}

TEST_F(NetworkShutdown, AnExceptionSkipsTheRemainingSteps)
{
    start();
    services.calls.clear();
    // Stops in the middle of the sequence, so there are steps both before and after the failing
    // one.
    services.throwAtStep = static_cast<int>(Step::SuperCacheCleanup);
    capture();
    network->Shutdown();
    EXPECT_TRUE(log->contains("Caught "));
    EXPECT_TRUE(log->contains(" while shutting down."));
    EXPECT_TRUE(services.called(step(Step::SuperCacheCleanup)));
    EXPECT_FALSE(services.called(step(Step::AssetProjectsCleanup)));
    EXPECT_FALSE(services.called(step(Step::ThreadManagerShutdown)));
    EXPECT_FALSE(services.called("clearLoggers"));
    // Shutdown catches the exception itself and still logs its last line, so the caller sees a
    // normal return.
    EXPECT_TRUE(log->contains("Leaving INetwork::Shutdown."));
}
