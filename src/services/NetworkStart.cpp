/*
 * Brings the network side of the session up from the settings and takes it down again, working on
 * the outside services through m_services. init prepares the log, the message handler and the
 * listener permission, then realInit does one start-up pass; when fetched configuration items
 * change something, that pass is given up and reConfigure tears the network down and runs realInit
 * once more. While the session runs, messages enter at handleMessage and can lead to new
 * configuration items or another name server. m_settings marks the running state: init sets it,
 * Shutdown clears it, and realInit needs it set.
 */
#include "services/NetworkStart.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LayeredConfigFile.h"
#include "runtime/AppSettings.h"

#include <cctype>

namespace TW {

namespace {

constexpr const char* kNetCategory = "Net";

// Compares without regard to case. The loop stops at the shorter text, so the last line also
// demands that both have ended: "soft" against "softer" stops with i at 4 and an 'e' still to come
// in b, which gives false.
bool sameTextNoCase(const TWString& a, const char* b)
{
    std::size_t i = 0;
    // The casts matter: std::tolower has undefined behaviour for a negative char, which a
    // non-ASCII byte can be.
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The position of a name is its code, so both conversions below depend on this order and on the
// count of five that they spell out.
const char* const kUpdateActionNames[] = {"update", "soft", "notify", "ignore", "fail"};

} // namespace

std::int32_t updateActionCode(const TWString& name)
{
    // Settled before the search, because an empty name matches no entry and would end up as 5.
    if (name.empty())
        return 0;
    for (std::int32_t code = 0; code < 5; ++code)
        if (sameTextNoCase(name, kUpdateActionNames[code]))
            return code;
    return 5;
}

// A code outside 0 to 4 gives an empty text, which updateActionCode reads as 0. The unknown code 5
// therefore does not survive a round trip: it becomes "" and comes back as "update".
const char* updateActionName(std::int32_t code)
{
    return code >= 0 && code < 5 ? kUpdateActionNames[code] : "";
}

ServiceNetwork::ServiceNetwork(NetworkServices& services, FirewallCheck check, TWString cacheFolder)
    : m_services(services), m_check(std::move(check)), m_cacheFolder(std::move(cacheFolder))
{
}

// m_settings is set just between init and Shutdown, so this ends a session that is still running.
// Shutdown resets m_handlerRegistered as well, which keeps the handler from being unregistered
// twice.
ServiceNetwork::~ServiceNetwork()
{
    if (m_settings)
        Shutdown();
    if (m_handlerRegistered)
        m_services.registerHandler(false);
}

// The result of realInit is dropped and the answer is true even when the network could not start,
// so callers cannot use it to learn whether the session is online.
bool ServiceNetwork::init(AppSettings& settings)
{
    m_settings = &settings;
    const TWString& app = AppSettings::AppConfig();
    // The local stores go under the data folder unless a cache folder of their own was configured.
    const bool ownCache = !settings.getValue(app, "CacheDir", IVariant("")).toString().empty();
    if (!ownCache || m_cacheFolder.empty())
        m_cacheFolder = settings.dataFolder();
    // Needs the final cache folder, so the choice above comes first; realInit later hands the same
    // folder to the administration client. m_previousLog is filled here too.
    m_sendPreviousLog = m_services.setupLog(settings, m_cacheFolder, m_previousLog);
    m_services.adminServerTimeSkew(static_cast<std::int64_t>(settings.getValue(app, "serverTimeSkew", IVariant(0)).toInt()));
    m_services.registerHandler(true);
    m_handlerRegistered = true;
    // The firewall check is asked only when the setting allows listeners, and a missing check
    // counts as permission. realInit can still turn the flag off.
    m_listeners = settings.getValue(app, "AllowListeners", IVariant(true)).toBool();
    if (m_listeners)
        m_listeners = m_check ? m_check() : true;
    TWString domain;
    realInit(domain, false);
    // When online, the service is asked even if there is no log to send. The log goes out only if
    // the service agrees and m_sendPreviousLog is set.
    if (m_services.netOnline() && m_services.adminRequestLog(domain, m_sendPreviousLog) && m_sendPreviousLog)
        m_services.adminRecordLog(m_previousLog, "autosend of runtime log from " + domain, domain);
    // These two request self-healing for a single start. realInit reads them, so they may be
    // removed only after it has returned.
    settings.removeValue(app, "DownloadAll");
    settings.removeValue(app, "RunSelfHealing");
    // Recorded after realInit, which reads the values of the previous run as its fallback; written
    // earlier, they would replace that fallback.
    const NetworkServices::NameServer server = m_services.netNameServer();
    settings.setValue(app, "LastNSHost", IVariant(server.host));
    settings.setValue(app, "LastNSPort", IVariant(server.port));
    // The marker stays in the saved settings until a Shutdown without counted errors removes it,
    // so a run that breaks off leaves it behind. setupStartupLog takes it as a sign from the
    // previous run, hence the log must be set up before it is written.
    settings.setValue(app, "AppRunning", IVariant(true));
    settings.save();
    return true;
}

// One start-up pass. domain is purely an output: its old content is overwritten from the settings.
// The result is the DevelopmentMode setting, or what reConfigure returns, and says nothing about
// success. reconfiguring marks the second pass, which fetches no configuration items and so cannot
// cause a third.
bool ServiceNetwork::realInit(TWString& domain, bool reconfiguring)
{
    AppSettings& settings = *m_settings;
    const TWString& app = AppSettings::AppConfig();
    TW_LOG(LogLevel::Info, kNetCategory, "INetwork", "realInit", "Default NSHOST: " << kDefaultNSHost);
    const bool development = settings.getValue(app, "DevelopmentMode", IVariant(false)).toBool();
    const bool goOnline = settings.getValue(app, "GoOnline", IVariant(true)).toBool();
    // Also changes what listenersAllowed answers. Nothing in this function turns the flag on
    // again, so it stays off for a second pass.
    if (!goOnline)
        m_listeners = false;
    m_services.netReadSettings(kDefaultNSHost);
    const NetworkServices::NameServer current = m_services.netNameServer();
    NetworkServices::NameServer last;
    // If no earlier run stored a server, the one just read from the settings takes its place.
    last.host = settings.getValue(app, "LastNSHost", IVariant(current.host)).toString();
    last.port = settings.getValue(app, "LastNSPort", IVariant(current.port)).toInt();
    const std::int32_t listenPort = settings.getValue(app, "ListenPort", IVariant(0)).toInt();
    const std::int32_t udpPort = settings.getValue(app, "UdpPort", IVariant(kDefaultUdpPort)).toInt();
    m_services.netReadProxySettings();
    m_services.setLookAhead(settings.getValue(app, "LookAhead", IVariant(m_services.lookAhead())).toInt());

    // The action the service already has is the default. Unknown text gives 5, which leaves that
    // action alone but still counts as above 2 in the default for DisableAutoUpdate. So "notify"
    // (2) keeps automatic updates on, while "ignore" (3), "fail" (4) and unknown text turn them
    // off unless DisableAutoUpdate itself is set.
    const std::int32_t action =
        updateActionCode(settings.getValue(app, "UpdateAction", IVariant(updateActionName(m_services.updateAction()))).toString());
    if (action != 5)
        m_services.setUpdateAction(action);
    const bool disableAuto = settings.getValue(app, "DisableAutoUpdate", IVariant(action > 2)).toBool();
    const bool autoUpdate = goOnline && !disableAuto;
    m_services.setAutoUpdateDisabled(!autoUpdate);
    m_services.setReportVersionMismatch(autoUpdate);

    m_services.adminInitialize(m_cacheFolder);
    // A failed start does not end the pass: the network layer is put offline and the set-up
    // carries on with the domain and the local services.
    try {
        m_services.netStart();
    } catch (const IException& e) {
        m_services.netGoOffline();
        TW_LOG(LogLevel::Alert, kNetCategory, "INetwork", "realInit",
               "Disabling Network!!! Network init error: Caught " << e.toString());
    }
    // With GoOnline off the layer is still started above, and only then taken offline.
    if (!goOnline)
        m_services.netGoOffline();

    domain = settings.getValue(AppSettings::UserConfig(), "DefaultDomain", IVariant("")).toString();
    if (m_listeners)
        m_services.netAddTcpListener(listenPort);
    // UDP port 0 switches this listener off, and development mode does too. The TCP listener has
    // neither test: it gets ListenPort as it stands, 0 included.
    if (udpPort != 0 && !development && m_listeners)
        m_services.netAddUdpListener("udp", udpPort);

    TWString discoveredGroup;
    // Discovery can fail and still supply a domain: two peer groups that both answer "x" set
    // domain to "x" but return false. NeedsConfiguration is then set, yet the pass goes on with
    // "x" and stores it as DefaultDomain.
    if (domain.empty()) {
        const bool discovered = !development && discoverDomain(domain, discoveredGroup);
        if (!discovered)
            settings.setValue(app, "NeedsConfiguration", IVariant(true));
        // Without a domain the pass ends here, before a peer group is joined, so no leaveGroup is
        // due. "demo" goes back to the caller but is not stored as DefaultDomain, so a later start
        // can try discovery again.
        if (domain.empty()) {
            TW_LOG(LogLevel::Warning, kNetCategory, "INetwork", "realInit", "Could not auto discover domain. Defaulting to demo.");
            domain = "demo";
            return development;
        }
        TW_LOG(LogLevel::Info, kNetCategory, "INetwork", "realInit", "Auto discovered domain: " << domain);
        settings.setValue(AppSettings::UserConfig(), "DefaultDomain", IVariant(domain));
    }
    TW_LOG(LogLevel::Info, kNetCategory, "INetwork", "realInit", "Using default domain: " << domain);
    m_services.setDiscoveryDomain(domain);

    // Filled only when a single group answered discovery. Otherwise, as when DefaultDomain was
    // already set, the configured group name is used.
    TWString group = discoveredGroup;
    if (!group.empty())
        m_services.setDefaultGroup(group);
    else
        group = m_services.configuredGroupName();
    const std::int32_t timeout = m_services.readConnectionTimeout(group);
    m_services.setConnectionTimeout(timeout);
    // A timeout of 30 gives peers 60 in total and 30 for one connection. Zero or less leaves the
    // super cache's limits as they are.
    if (timeout > 0)
        m_services.setSuperCachePeerLimits(2 * timeout, timeout);
    // The group is held for the rest of the pass; both returns below have a leaveGroup of their
    // own to match this call.
    m_services.joinGroup(group);

    bool applyItems = false;
    SectionMap temporary;
    SectionMap permanent;
    if (goOnline) {
        m_services.adminInitPeerGroup();
        m_services.netCreateNameServiceClient();
    }
    // Items count only if the network was online before the request; otherwise applyItems stays
    // false and whatever was fetched is ignored.
    if (!reconfiguring && goOnline) {
        const bool online = m_services.netOnline();
        try {
            applyItems = m_services.adminGetConfigItems(domain, temporary, permanent) && online;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, kNetCategory, "INetwork", "realInit",
                   "Caught " << e.toString() << ", while trying to getConfigItems. Falling back to last host and port.");
            // The request may have filled part of the maps before it threw, so both are emptied
            // before the last known name server goes in as a temporary item. If that server is the
            // configured one, applyConfigItems finds no difference and no restart follows.
            temporary.clear();
            permanent.clear();
            auto fallback = CountedPointer<VDictionary>::adopt(new VDictionary());
            (*fallback)["NSHost"] = IVariant(last.host);
            (*fallback)["NSPort"] = IVariant(last.port);
            temporary[app] = fallback;
            m_services.post(kNetCategory, "ConnectFailed", IVariant());
            // Keeps the Supervisor check further down from posting the same message again.
            m_connectFailedPosted = true;
            applyItems = true;
        }
    }
    // True when the pass may go on to the services: there are no items to apply, or none differs
    // from the configuration. An item that did change something may touch settings already read
    // above, such as ports or the name server, so the pass has to be repeated.
    const bool servicesStep = !applyItems || !applyConfigItems(temporary, permanent, true, nullptr);
    if (!servicesStep) {
        m_services.netClearEndpointCache();
        TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "realInit", "LocalPeerGroup has refCount = " << m_services.groupRefCount());
        // Must come before reConfigure, whose new pass joins a group itself.
        m_services.leaveGroup();
        return reConfigure(domain);
    }

    m_services.netSetTrace(settings.getValue(app, "NetworkTrace", IVariant(false)).toBool() || m_services.traceEnabled());
    // A failed connection is reported, at most once, and does not stop the services below from
    // starting.
    if (goOnline && m_services.netProxyAutoDetect()) {
        try {
            m_services.assertSupervisorConnection();
        } catch (const IException& e) {
            if (!m_connectFailedPosted)
                m_services.post(kNetCategory, "ConnectFailed", IVariant());
            m_connectFailedPosted = true;
            TW_LOG(LogLevel::Info, kNetCategory, "INetwork", "realInit", "Caught " << e.toString());
        }
    }
    using Step = NetworkServices::Step;
    // Reached only with settled configuration, since a pass whose items changed something has
    // already returned. The list order is the order of the calls.
    for (Step step : {Step::FormatVersionCheck, Step::SqliteSettings, Step::CachedObjectsInitialize, Step::EventLog,
                      Step::AssetProjectsInitialize, Step::SuperCacheInitialize})
        m_services.run(step);
    // Servants are registered before sharing starts. Both need listeners, and sharing is left out
    // in development mode as well.
    if (m_listeners)
        m_services.registerServants();
    if (!development && m_listeners)
        m_services.run(Step::StartSharing);
    m_services.run(Step::EmailClearShutdown);

    // The limits in force serve as defaults, so a key that is not set keeps its present value.
    NetworkServices::InactivityLimits limits = m_services.inactivityLimits();
    limits.ignoreThreshold = settings.getValue(app, "InactivityIgnoreThreshold", IVariant(limits.ignoreThreshold)).toInt();
    limits.logout = settings.getValue(app, "LogoutTimeout", IVariant(limits.logout)).toInt();
    limits.shutdown = settings.getValue(app, "ShutdownTimeout", IVariant(limits.shutdown)).toInt();
    m_services.setInactivityLimits(limits);
    bool heal = settings.getValue(app, "RunSelfHealing", IVariant(false)).toBool();
    if (!heal)
        heal = settings.getValue(app, "DownloadAll", IVariant(false)).toBool();
    if (heal)
        m_services.requestSelfHealing();
    m_services.leaveGroup();
    return development;
}

// The answers must agree on one domain: if group A says "x" and group B says "y", both outputs
// stay untouched. A single answer also supplies its group name. Several groups with the same
// domain give the domain but return false, as no one group can be picked.
bool ServiceNetwork::discoverDomain(TWString& domain, TWString& group)
{
    if (!m_listeners)
        return false;
    const std::map<TWString, TWString> answers = m_services.discoverDomains(2);
    if (answers.empty())
        return false;
    const TWString& first = answers.begin()->second;
    for (const auto& [name, answer] : answers)
        if (answer != first)
            return false;
    domain = first;
    // Accepted however many groups answered. group stays empty, so realInit falls back on the
    // configured group name.
    if (domain == "tarnwick")
        return true;
    if (answers.size() == 1) {
        group = answers.begin()->first;
        return true;
    }
    return false;
}

// Permanent items are written first, so temporary ones are compared with a configuration that
// already holds them; a temporary value equal to a new permanent one is no difference. save takes
// effect only when a permanent item changed, and a failed save is logged without altering the
// result. changed may be null.
bool ServiceNetwork::applyConfigItems(const SectionMap& temporary, const SectionMap& permanent, bool save, VDictionary* changed)
{
    AConfigFile& config = m_settings->configuration();
    // Files each item under its section, creating the section's dictionary at its first item. A
    // new name server host ends up as changed["AppConfig"]["NSHost"], the shape configChanged
    // looks for.
    auto note = [changed](const TWString& section, const TWString& key, const IVariant& value) {
        if (!changed)
            return;
        IVariant& slot = (*changed)[section];
        if (!slot.dictionary())
            slot = IVariant(CountedPointer<VDictionary>::adopt(new VDictionary()));
        (*slot.dictionary())[key] = value;
    };
    // Calls apply for each item whose value differs from the configuration's; true when any did.
    auto eachDiffering = [&config, &note](const SectionMap& items,
                                          const std::function<void(const TWString&, const TWString&, const IVariant&)>& apply) {
        bool any = false;
        for (const auto& [section, keys] : items) {
            if (!keys)
                continue;
            for (const auto& [key, value] : *keys) {
                if (config.getValue(section, TWString(key)) == value)
                    continue;
                apply(section, TWString(key), value);
                note(section, TWString(key), value);
                any = true;
            }
        }
        return any;
    };
    const bool permanentChanged =
        eachDiffering(permanent, [&config](const TWString& section, const TWString& key, const IVariant& value) {
            // A null value is an order to delete the key.
            if (value.isNull())
                config.removeValue(section, key);
            else
                config.setValue(section, key, value);
        });
    if (permanentChanged && save && !config.save())
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "realInit", "Could not save the configuration items");
    // Temporary items are gathered here first, so the configuration itself does not change while
    // they are being compared with it.
    auto layer = std::make_unique<MemoryConfigFile>();
    const bool temporaryChanged =
        eachDiffering(temporary, [&layer](const TWString& section, const TWString& key, const IVariant& value) {
            layer->setValue(section, key, value);
        });
    if (temporaryChanged) {
        if (auto* layered = dynamic_cast<LayeredConfigFile*>(&config)) {
            // Priority 3 holds one layer: what it already holds stays behind the new items.
            if (AConfigFile* held = layered->layerAt(3)) {
                // Only keys that the new layer lacks are copied, so a new item wins over a held
                // one. This has to precede setLayer, which puts the new layer in the held one's
                // place.
                for (const auto& [section, items] : held->sectionsCopy())
                    if (items)
                        for (const auto& [key, value] : *items)
                            if (layer->getValue(section, TWString(key)).isNull())
                                layer->setValue(section, TWString(key), value);
            }
            layered->setLayer(3, std::move(layer));
        } else {
            // A configuration without layers takes the temporary items as ordinary values.
            for (const auto& [section, items] : layer->sectionsCopy())
                if (items)
                    for (const auto& [key, value] : *items)
                        config.setValue(section, TWString(key), value);
        }
    }
    return permanentChanged || temporaryChanged;
}

// Exceptions are logged and go no further, so the second pass runs even after a failed teardown;
// if the first step throws, the second is skipped. The group name and discovery domain of the
// first pass are cleared because the new configuration may lead to others.
bool ServiceNetwork::reConfigure(TWString& domain)
{
    try {
        TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "reConfigure", "Calling IAdmin::deinitialize.");
        m_services.run(NetworkServices::Step::AdminDeinitialize);
        TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "reConfigure", "Calling NetApp::shutdown.");
        m_services.run(NetworkServices::Step::NetShutdown);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "reConfigure", "Caught " << e.toString() << " while reconfiguring.");
    } catch (...) {
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "reConfigure", "Caught unknown exception while reconfiguring.");
    }
    m_services.setDefaultGroupName(TWString());
    m_services.setDiscoveryDomain(TWString());
    return realInit(domain, true);
}

// With inBackground the call only queues itself and returns. The queued work shares ownership of
// change but holds this as a plain pointer, so the object must outlive it.
void ServiceNetwork::handleDomainChange(const CountedPointer<VDictionary>& change, bool inBackground)
{
    if (inBackground) {
        m_services.queue("INetwork::handleDomainChange", [this, change] { handleDomainChange(change, false); });
        return;
    }
    TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "handleDomainChange", "Got message that default domain changed");
    TWString oldDomain;
    TWString newDomain;
    if (change) {
        if (const IVariant* v = change->find("Old"))
            oldDomain = v->toString();
        if (const IVariant* v = change->find("New"))
            newDomain = v->toString();
        TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "handleDomainChange",
               "Got message that default domain changed from " << oldDomain << " to " << newDomain);
    }
    try {
        SectionMap temporary;
        SectionMap permanent;
        // Checked when the work runs, not when it was queued: by then the session may have ended
        // or gone offline.
        if (!m_settings || !m_services.netOnline() || !m_services.adminGetConfigItems(newDomain, temporary, permanent))
            return;
        auto changed = CountedPointer<VDictionary>::adopt(new VDictionary());
        // Unlike at start-up, permanent items are not saved here and no restart follows. The
        // message carries the source and name that handleMessage routes to configChanged.
        if (applyConfigItems(temporary, permanent, false, changed.get()))
            m_services.post("ConfigData", "ConfigChanged", IVariant(changed));
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kNetCategory, "INetwork", "handleDomainChange",
               "Caught " << e.toString() << " while handling change from " << oldDomain << " to " << newDomain);
    } catch (...) {
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "handleDomainChange",
               "Caught unknown exception while handling change from " << oldDomain << " to " << newDomain);
    }
}

void ServiceNetwork::handleMessage(const TWString& source, const TWString& name, const IVariant& value)
{
    // Before init and after Shutdown messages are dropped, since there are no settings to work on.
    if (!m_settings)
        return;
    if (source == "IAdmin") {
        if (name != "ServerTimeSkew" || value.isNull())
            return;
        // An unset skew reads as 0, so a first message with 0 stores nothing.
        if (m_settings->getValue(AppSettings::AppConfig(), "serverTimeSkew", IVariant(0)).toInt() != value.toInt())
            m_settings->setValue(AppSettings::AppConfig(), "serverTimeSkew", IVariant(value.toInt()));
        return;
    }
    if (source != "ConfigData")
        return;
    if (name == "DefaultDomainChanged")
        handleDomainChange(value.toDictionary(), true);
    else if (name == "ConfigChanged" && value.dictionary())
        configChanged(*value.dictionary());
}

// The current server is the default for both lookups, so a missing NSHost or NSPort never counts
// as a change. A new server also makes the proxy settings be read again, even if no Proxy item
// changed.
void ServiceNetwork::configChanged(const VDictionary& sections)
{
    const bool appConfig = sections.contains("AppConfig");
    const bool proxy = sections.contains("Proxy");
    bool serverChanged = false;
    if (appConfig) {
        const NetworkServices::NameServer current = m_services.netNameServer();
        NetworkServices::NameServer wanted;
        wanted.host = m_settings->getValue(AppSettings::AppConfig(), "NSHost", IVariant(current.host)).toString();
        wanted.port = m_settings->getValue(AppSettings::AppConfig(), "NSPort", IVariant(current.port)).toInt();
        if (wanted.host != current.host || wanted.port != current.port) {
            m_services.netSetNameServer(wanted);
            serverChanged = true;
        }
    }
    if (proxy || serverChanged)
        m_services.netReadProxySettings();
}

bool runNetworkShutdownSteps(const std::function<void(NetworkServices::Step)>& run)
{
    using Step = NetworkServices::Step;
    static const std::pair<Step, const char*> kSteps[] = {
        {Step::EmailShutdown, "Calling EmailClient::Shutdown."},
        {Step::CachedObjectsDeinitialize, "Calling ACachedObjectProxy::deinitialize."},
        {Step::AdminDeinitialize, "Calling IAdmin::deinitialize."},
        {Step::SupervisorCleanup, "Calling CSupervisor::Cleanup."},
        {Step::SuperCacheCleanup, "Calling CSuperCache::Cleanup."},
        {Step::AssetProjectsCleanup, "Calling IAssetProject::Cleanup."},
        {Step::AssetNameCacheClear, "Calling IAssetDesc::ClearNameCache."},
        {Step::SqliteShutdown, "Calling SQLiteDB::shutdown."},
        {Step::NetShutdown, "Calling NetApp::shutdown."},
        {Step::ThreadManagerShutdown, "Calling ThreadManager::Shutdown."},
    };
    try {
        // The message is logged before its step runs, so after a failure the last debug line names
        // the step that threw. The try block encloses the whole loop, which is why the remaining
        // steps are skipped.
        for (const auto& [step, message] : kSteps) {
            TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "Shutdown", message);
            run(step);
        }
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "Shutdown", "Caught " << e.toString() << " while shutting down.");
    } catch (...) {
        TW_LOG(LogLevel::Error, kNetCategory, "INetwork", "Shutdown", "Caught unknown exception while shutting down.");
    }
    return false;
}

// A second call returns at once. The handler is unregistered before the first service stops, and
// the loggers are cleared only if every step ran, so they stay in place after a failure.
void ServiceNetwork::Shutdown()
{
    if (!m_settings)
        return;
    TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "Shutdown", "Entering INetwork::Shutdown.");
    if (m_handlerRegistered) {
        m_services.registerHandler(false);
        m_handlerRegistered = false;
    }
    if (runNetworkShutdownSteps([this](NetworkServices::Step step) { m_services.run(step); }))
        m_services.clearLoggers();
    // A run that logged errors keeps the marker: the next start offers its log.
    if (!m_services.errorsCounted()) {
        m_settings->removeValue(AppSettings::AppConfig(), "AppRunning");
        m_settings->save();
    }
    // From here on handleMessage and queued domain changes return without acting, and the
    // destructor does not shut down again.
    m_settings = nullptr;
    TW_LOG(LogLevel::Debug, kNetCategory, "INetwork", "Shutdown", "Leaving INetwork::Shutdown.");
}

} // namespace TW
