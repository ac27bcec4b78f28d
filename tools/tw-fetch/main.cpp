// Asset files of a store chain, for users and tests.
//
//   tw-fetch --config INI [--path PATH] --out DIR NAME:VERSION...
//     Builds the store chain of INI ([Download]), brings the files local through the
//     search path (default "default") with one download group, and copies each one
//     from the local stores to DIR/NAME ('\' read as '/'). Prints the names that did
//     not come, one a line. A name that is absolute or has a ".." part is refused
//     (it fails, nothing is written). Exit 0 when all came, 1 when some failed, 2 on
//     bad usage. The network layer is started, for the stores that fetch from
//     servers ("net", "http"); [Proxy] gives the HTTP store its proxy and CA file.
//   tw-fetch --from HOST:PORT [--page N] [--pull|--push] [--runtime-version V] --out DIR NAME:VERSION...
//     Asks the download service at HOST:PORT for the files (page size N, 65536 by
//     default) and writes them under DIR only. Prints the names that did not come.
//     Exit 0 when all came, 1 when some failed, 3 when the service or the network
//     failed (code and text on stderr; the names that did not come are printed and
//     their partial files removed all the same).
//   tw-fetch --ns HOST:PORT --cache DIR [--config INI] --projects NAME,NAME...
//     Loads the asset projects through the "Supervisor" service that the name server
//     at HOST:PORT names, into the project cache under DIR/cache (INI's [AssetProject]
//     when given). Prints "loaded NAME OID VERSION" or "failed NAME" for each. Exit 0
//     when all were loaded, 1 otherwise, 2 on bad usage.
//   tw-fetch --ns HOST:PORT --cache DIR --config INI --asset NAME --kind N [--priority P]
//     Brings the asset NAME of kind N (1 scene, 2 asset bag, ...) and all it needs
//     local through INI's store chain ([Download]): its project is loaded through the
//     "Supervisor" service first, then its key file and the files it names are
//     fetched (one asset-group description, Download(P), P 1 by default). Prints
//     "state <end state>". Exit 0 for Downloaded, 1 for another end state, 2 on bad
//     usage, 3 on an error of the service or the stores (on stderr).
//   tw-fetch --config INI --store NAME --put DIR --version N
//     Writes every file under DIR into the local store NAME at version N through the
//     store's own create ('/' becomes '\' in the stored names).
//
// A store's file or folder that INI names relative is taken from INI's folder, as the
// program takes the data folder's. A local store of the search path that is not there
// (--out, --asset) is an error that names it: nothing is made in its place. A failed
// --asset says why on stderr.
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "distribution/AssetGroupDesc.h"
#include "assets/LocalStore.h"
#include "distribution/DownloadClient.h"
#include "distribution/IAssetProject.h"
#include "distribution/PushDownload.h"
#include "distribution/RemoteStoreBuilders.h"
#include "distribution/StoreFolder.h"
#include "foundation/ScopedInstall.h"
#include "foundation/ThreadManager.h"
#include "services/SupervisorProjects.h"
#include "net/NetApp.h"
#include "foundation/ConfigFile.h"
#include "foundation/SQLiteDB.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"

#include "ToolCommandLine.h"
#include "net/PeerGroup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace TW;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPiece = 1u << 20;

const ToolCommandLine::Usage kUsage(
    "tw-fetch",
    "usage: tw-fetch --config INI [--path PATH] --out DIR NAME:VERSION...\n"
    "       tw-fetch --config INI --store NAME --put DIR --version N\n"
    "       tw-fetch --ns HOST:PORT --cache DIR [--config INI] --projects NAME,NAME...\n"
    "       tw-fetch --ns HOST:PORT --cache DIR --config INI --asset NAME --kind N [--priority P]\n"
    "       tw-fetch --from HOST:PORT [--page N] [--pull|--push] [--runtime-version V] --out DIR NAME:VERSION...\n"
    "  --out: brings the files local through INI's store chain ([Download], search path PATH, default\n"
    "    \"default\") and copies them to DIR; prints the names that did not come\n"
    "  --put: writes every file under DIR into the local store NAME at version N\n"
    "  --projects: loads the asset projects through the name server's \"Supervisor\" into DIR/cache\n"
    "  --asset: brings the asset NAME of kind N (1 scene, 2 asset bag, ...) and all it needs local\n"
    "  --from: asks the download service at HOST:PORT for the files (pages of N bytes, 65536 by default)\n"
    "Exit 0 when everything came; 1 when something did not; 2 on a bad command line; 3 when the service,\n"
    "the network or the stores failed.\n");

int usage(const char* why)
{
    return kUsage.bad(why);
}

bool parseNumber(const std::string& text, std::int32_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// A path of the command line as the tool's folder gives it, before the tool moves to
// the configuration's folder.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error || path.empty() ? path : absolute.lexically_normal().string();
}

// The file or folder of a local store that is not there, with the store's name; "" when
// every local store of the names (and those they build on) is there.
std::string missingStore(AConfigFile& config, const TWString& names, std::set<TWString>& seen)
{
    std::stringstream list(names.std());
    for (std::string item; list >> item;) {
        const TWString name(item);
        if (!seen.insert(name).second)
            continue;
        const TWString type = AssetStore::storeType(name, config);
        const auto value = [&](const char* key, const TWString& fallback) {
            return config.getValue(name, key, IVariant(fallback)).toString().std();
        };
        std::string needed;
        bool folder = false;
        if (type == "sqlite") {
            needed = value("filename", "cache/localstore.db");
        } else if (type == "fs") {
            needed = value("path", name);
            folder = true;
        } else if (type == "container") {
            needed = value("path", name == "updatefs" ? "sharedUpdate" : "TW") + ".twc";
        } else if (type == "archive") {
            if (std::string inner =
                    missingStore(config, value("localStore", "localStore") + " " + value("source", "archive"), seen);
                !inner.empty())
                return inner;
        } else if (type == "tee") {
            if (std::string inner = missingStore(config, value("primary", "") + " " + value("secondary", ""), seen);
                !inner.empty())
                return inner;
        }
        std::error_code error;
        if (!needed.empty() && !(folder ? fs::is_directory(needed, error) : fs::is_regular_file(needed, error)))
            return "the store " + item + " (" + (folder ? "folder " : "file ") + absolutePath(needed) +
                ") is not there";
    }
    return {};
}

// The stores of the search path, when one is missing: said, and true.
bool storesMissing(AConfigFile& config, const TWString& path)
{
    const TWString names = config
                               .getValue("Download", path == AssetStore::DefaultPath ? "assetSearchPath" : path.c_str(),
                                         IVariant(TWString()))
                               .toString();
    std::set<TWString> seen;
    const std::string missing = missingStore(config, names, seen);
    if (missing.empty())
        return false;
    std::fprintf(stderr, "tw-fetch: %s\n", missing.c_str());
    return true;
}

// Relative paths of the configuration are its folder's.
bool enterConfigurationFolder(const std::string& config)
{
    const fs::path folder = fs::path(config).parent_path();
    std::error_code error;
    fs::current_path(folder, error);
    if (error)
        std::fprintf(stderr, "tw-fetch: cannot enter %s: %s\n", folder.c_str(), error.message().c_str());
    return !error;
}

// A name that stays inside the output folder: relative, no ".." part, no drive.
bool safeName(const std::string& name)
{
    return isServableName(TWString(name)) && name.find(':') == std::string::npos;
}

// Copies a complete local copy to the path; false (and no file left) on any failure.
bool copyOut(const CountedPointer<AssetFileHandle>& from, const fs::path& to)
{
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string buffer(std::min(from->size(), kPiece), '\0');
    std::uint32_t done = 0;
    while (out && done < from->size()) {
        const auto piece = static_cast<std::int32_t>(std::min(from->size() - done, kPiece));
        if (from->FileSeekRead(buffer.data(), piece, done) != piece)
            break;
        out.write(buffer.data(), piece);
        done += static_cast<std::uint32_t>(piece);
    }
    out.close();
    if (!out || done != from->size()) {
        fs::remove(to, error);
        return false;
    }
    return true;
}

int fetch(const TWString& path, const std::string& outDir, const std::vector<std::string>& wanted)
{
    std::vector<FileRef> refs;
    std::vector<std::string> failed;
    for (const std::string& arg : wanted) {
        const std::size_t colon = arg.rfind(':');
        std::int32_t version = 0;
        if (colon == std::string::npos || !parseNumber(arg.substr(colon + 1), version))
            return usage(("not NAME:VERSION: " + arg).c_str());
        const std::string name = arg.substr(0, colon);
        if (safeName(name))
            refs.emplace_back(name, version);
        else
            failed.push_back(name);
    }
    auto group = makeCounted<AssetGroup>(path);
    group->addFiles(refs);
    group->post("none");
    if (group->hasException()) {
        IException e(0, "");
        group->getException(e);
        std::fprintf(stderr, "tw-fetch: the download failed: %s\n", e.toString().c_str());
    }
    std::map<TWString, bool> missing;
    for (const FileRef& ref : group->failed())
        missing[ref.name] = true;
    for (const FileRef& ref : group->files())
        missing[ref.name] = true;
    for (const FileRef& ref : refs) {
        FileRef copy(ref);
        CountedPointer<AssetFileHandle> handle;
        if (!missing.count(ref.name))
            handle = AssetStore::open(copy, path, true);
        std::string relative = ref.name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (!handle || !copyOut(handle, fs::path(outDir) / relative))
            failed.push_back(ref.name);
    }
    for (const std::string& name : failed)
        std::printf("%s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

// The files asked of a download service, written as their pages come.
class RemoteFetch {
public:
    RemoteFetch(const std::string& outDir, const std::vector<FileRef>& wanted) : m_outDir(outDir)
    {
        for (const FileRef& ref : wanted)
            m_files[ref.name];
    }

    // Only names that were asked for are written; a chunk must fit its file.
    void consume(const FileDataList& page)
    {
        for (const FileData& d : page) {
            const auto it = m_files.find(d.name);
            if (it == m_files.end() || d.size < 0 || d.offset < 0 ||
                static_cast<std::uint64_t>(d.offset) + d.data.size() > static_cast<std::uint64_t>(d.size))
                continue;
            Received& got = it->second;
            if (got.revision != d.revision || d.offset == 0) {
                got = Received{};
                got.revision = d.revision;
            }
            if (static_cast<std::uint32_t>(d.offset) != got.bytes)
                continue;
            const fs::path path = target(d.name);
            std::error_code error;
            fs::create_directories(path.parent_path(), error);
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out |
                                       (got.bytes == 0 ? std::ios::trunc : std::ios::openmode{}));
            out.seekp(d.offset);
            out.write(reinterpret_cast<const char*>(d.data.data()), static_cast<std::streamsize>(d.data.size()));
            if (!out)
                continue;
            got.bytes += static_cast<std::uint32_t>(d.data.size());
            got.complete = got.bytes == static_cast<std::uint32_t>(d.size);
        }
    }

    // The files still incomplete, each with the offset to resume from.
    std::vector<FileRef> remaining(const std::vector<FileRef>& wanted) const
    {
        std::vector<FileRef> out;
        for (const FileRef& ref : wanted) {
            const Received& got = m_files.at(ref.name);
            if (!got.complete)
                out.emplace_back(ref.name, got.revision > 0 ? got.revision : ref.version,
                                 static_cast<std::int32_t>(got.bytes));
        }
        return out;
    }

    // The names that did not come whole; their partial files are removed.
    std::vector<std::string> missing() const
    {
        std::vector<std::string> out;
        for (const auto& [name, got] : m_files) {
            if (got.complete)
                continue;
            std::error_code ignored;
            fs::remove(target(name), ignored);
            out.push_back(name);
        }
        return out;
    }

private:
    struct Received {
        std::int32_t revision = -1;
        std::uint32_t bytes = 0;
        bool complete = false;
    };
    fs::path target(const std::string& name) const
    {
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return fs::path(m_outDir) / relative;
    }

    std::string m_outDir;
    std::map<std::string, Received> m_files;
};

// Stops the network layer and lists what did not come, its partial files removed,
// also when the transfer failed: no half-written file stays under its final name.
int finishFetch(const RemoteFetch& fetch, std::vector<std::string>& failed, int result)
{
    NetApp::shutdown();
    for (const std::string& name : fetch.missing())
        failed.push_back(name);
    for (const std::string& name : failed)
        std::printf("%s\n", name.c_str());
    if (result != 0)
        return result;
    return failed.empty() ? 0 : 1;
}

// A push transfer whose pages go into the fetch.
class FetchPush : public PushDownload {
public:
    FetchPush(RemoteFetch& fetch, std::int32_t timeoutSeconds) : PushDownload(timeoutSeconds), m_fetch(fetch) {}
    void consume(const FileDataList& page) override { m_fetch.consume(page); }

private:
    RemoteFetch& m_fetch;
};

// A server ends a push round after its page budget by closing the connection, and the
// next round resumes where it stopped; a round is given up after these seconds without
// a pushed page when the server goes silent instead.
constexpr std::int32_t kPushSilence = 2;
constexpr int kPushRounds = 1000;

void pushAll(const Endpoint& server, RemoteFetch& fetch, const std::vector<FileRef>& wanted, std::int32_t pageSize,
             std::int32_t runtimeVersion)
{
    std::vector<FileRef> left = fetch.remaining(wanted);
    for (int round = 0; round < kPushRounds && !left.empty(); ++round) {
        FetchPush push(fetch, kPushSilence);
        if (!push.connectToEndpoint(server))
            throw IException(3079, "cannot connect to " + server.toString());
        const bool complete = push.pushDownload(left, pageSize, TWString(), 1, false, runtimeVersion);
        std::vector<FileRef> now = fetch.remaining(wanted);
        // A round that brought nothing new ends the transfer.
        const bool progressed = now.size() != left.size() ||
                                !std::equal(now.begin(), now.end(), left.begin(), [](const FileRef& a, const FileRef& b) {
                                    return a.size == b.size && a.version == b.version;
                                });
        left = std::move(now);
        if (complete || !progressed)
            break;
    }
}

int fetchFrom(const std::map<std::string, std::string>& options, const std::vector<std::string>& wanted)
{
    const std::string from = options.at("--from");
    const std::size_t colon = from.rfind(':');
    std::int32_t port = 0;
    if (colon == std::string::npos || colon == 0 || !parseNumber(from.substr(colon + 1), port) || port > 65535)
        return usage("--from needs HOST:PORT");
    std::int32_t pageSize = 0x10000;
    if (options.count("--page") && !parseNumber(options.at("--page"), pageSize))
        return usage("--page is not a number");
    std::int32_t runtimeVersion = -1;
    if (options.count("--runtime-version") && !parseNumber(options.at("--runtime-version"), runtimeVersion))
        return usage("--runtime-version is not a number");
    std::vector<FileRef> refs;
    std::vector<std::string> failed;
    for (const std::string& arg : wanted) {
        const std::size_t at = arg.rfind(':');
        std::int32_t version = 0;
        if (at == std::string::npos || !parseNumber(arg.substr(at + 1), version))
            return usage(("not NAME:VERSION: " + arg).c_str());
        const std::string name = arg.substr(0, at);
        if (safeName(name))
            refs.emplace_back(name, version);
        else
            failed.push_back(name);
    }
    RemoteFetch fetch(options.at("--out"), refs);
    int result = 0;
    try {
        if (!NetApp::realInit())
            throw IException(3111, "the network layer could not start");
        if (!refs.empty()) {
            const Endpoint server(TWString(from.substr(0, colon)), static_cast<std::uint16_t>(port));
            if (options.count("--mode") && options.at("--mode") == "--push") {
                pushAll(server, fetch, refs, pageSize, runtimeVersion);
                return finishFetch(fetch, failed, 0);
            }
            DownloadClient client("Download", pageSize);
            client.setEndpoint(server);
            FileDataList page;
            std::uint32_t token = client.prepare(refs, TWString(), 1, false, runtimeVersion, page);
            fetch.consume(page);
            while (token != 0 && client.getNext(token, page))
                fetch.consume(page);
            fetch.consume(page);
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-fetch: %d %s\n", e.code(), e.toString().c_str());
        result = 3;
    }
    return finishFetch(fetch, failed, result);
}

int put(AConfigFile& config, const TWString& storeName, const std::string& dir, std::int32_t version)
{
    CountedPointer<StoreBackend> store = AssetStore::createStore(storeName, &config);
    auto* local = dynamic_cast<LocalStore*>(store.get());
    if (!local || !local->isWriteable()) {
        std::fprintf(stderr, "tw-fetch: %s is not a writable local store\n", storeName.c_str());
        return 1;
    }
    std::vector<std::string> failed;
    std::string error;
    const bool read = putFolderIntoStore(*local, dir, version, failed, error);
    for (const std::string& name : failed)
        std::fprintf(stderr, "tw-fetch: %s could not be written to %s\n", name.c_str(), storeName.c_str());
    if (!read) {
        std::fprintf(stderr, "tw-fetch: cannot read %s: %s\n", dir.c_str(), error.c_str());
        return 1;
    }
    return failed.empty() ? 0 : 1;
}

} // namespace

int loadProjects(std::map<std::string, std::string>& options)
{
    Endpoint nameServer;
    if (!Endpoint::fromText(options["--ns"], nameServer))
        return usage("--ns needs HOST:PORT");
    std::set<TWString> wanted;
    std::stringstream list(options["--projects"]);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty())
            wanted.insert(TWString(name));
    if (wanted.empty() || options["--cache"].empty())
        return usage("--projects needs names and --cache a folder");
    if (options.count("--config") && !fs::is_regular_file(options["--config"]))
        return usage(("no configuration file " + options["--config"]).c_str());

    int result = 1;
    try {
        const ScopedInstall<ProjectServiceFactory> service(&setProjectServiceFactory,
                                                           supervisorProjectServiceFactory());
        const ScopedInstall<TWString> cache(&setLocalCacheFolder,
                                            TWString((fs::path(options["--cache"]) / "cache").string()));
        NetApp::setNameServer(nameServer.host(), nameServer.port());
        NetApp::realInit();
        if (options.count("--config")) {
            ConfigFile config{TWString(options["--config"]), 0};
            IAssetProject::initialize(config);
        }
        IAssetProject::Load(wanted, false);
        result = 0;
        const CountedPointer<AssetProjectStore> store = IAssetProject::store();
        for (const TWString& name : wanted) {
            std::int32_t oid = 0;
            TWString storedName;
            std::uint32_t crc = 0;
            std::uint32_t version = 0;
            if (IAssetProject::isProjectLoaded(name) && store && store->getProjectOid(name, oid) &&
                store->getProjectInfo(oid, storedName, crc, version)) {
                std::printf("loaded %s %u %u\n", name.c_str(), static_cast<std::uint32_t>(oid), version);
            } else {
                std::printf("failed %s\n", name.c_str());
                result = 1;
            }
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-fetch: %s\n", e.toString().c_str());
        result = 1;
    }
    IAssetProject::Cleanup();
    NetApp::shutdown();
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    return result;
}

// The project of a description, loaded when it is not.
bool loadProjectOfAsset(const TWString& project)
{
    try {
        const CountedPointer<IAssetProject> found = IAssetProject::getProject(project);
        return found && found->load();
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-fetch: project %s: %s\n", project.c_str(), e.toString().c_str());
        return false;
    }
}

int fetchAsset(std::map<std::string, std::string>& options)
{
    Endpoint nameServer;
    if (!Endpoint::fromText(options["--ns"], nameServer))
        return usage("--ns needs HOST:PORT");
    std::int32_t kind = 0;
    std::int32_t priority = 1;
    if (!options.count("--kind") || !parseNumber(options["--kind"], kind) || kind > 5)
        return usage("--kind needs a number from 0 to 5");
    if (options.count("--priority")) {
        const std::string& text = options["--priority"];
        const bool negative = !text.empty() && text[0] == '-';
        if (!parseNumber(negative ? text.substr(1) : text, priority))
            return usage("--priority is not a number");
        if (negative)
            priority = -priority;
    }
    if (options["--asset"].empty() || options["--cache"].empty() || !fs::is_regular_file(options["--config"]))
        return usage("--asset needs a name, --cache a folder and --config a file");

    int result = 3;
    const RemoteStoreBuilders remoteStores;
    {
        const ScopedInstall<ProjectServiceFactory> service(&setProjectServiceFactory,
                                                           supervisorProjectServiceFactory());
        const ScopedInstall<TWString> cache(&setLocalCacheFolder,
                                            TWString((fs::path(options["--cache"]) / "cache").string()));
        const ScopedInstall<IAssetDesc::ProjectLoader> loader(&IAssetDesc::setProjectLoader,
                                                              IAssetDesc::ProjectLoader(&loadProjectOfAsset));
        const ScopedInstall<IAssetDesc::FileFetcher> fetcher(&IAssetDesc::setFileFetcher,
                                                             IAssetDesc::FileFetcher(&AssetGroup::fetchFile));
        try {
            ConfigFile config{TWString(options["--config"]), 0};
            if (!enterConfigurationFolder(options["--config"]) || storesMissing(config, AssetStore::DefaultPath))
                throw IException(3, "the stores of " + options["--config"] + " cannot be used");
            NetApp::readProxySettings(config, "Net");
            NetApp::setNameServer(nameServer.host(), nameServer.port());
            if (!NetApp::realInit())
                throw IException(3111, "the network layer could not start");
            if (!AssetStore::initialize(config, "Download"))
                std::fprintf(stderr, "tw-fetch: some stores of %s could not be built\n", options["--config"].c_str());
            IAssetProject::initialize(config);
            const TWString name(options["--asset"]);
            IAssetGroupDesc::Ptr group = IAssetGroupDesc::createForProjects(
                {{AssetDescKeyEx(name, static_cast<std::int16_t>(kind)), TWString()}}, name,
                IAssetGroupDesc::policyName());
            if (!group)
                throw IException(3, "the asset groups are shut down");
            group->Download(priority);
            // A background download is waited for here.
            while (priority < 1 && !group->isDownloaded() && group->state() != AssetGroupState::Error &&
                   group->state() != AssetGroupState::Shutdown)
                group->WaitForCompletion(1);
            const AssetGroupState state = group->state();
            std::printf("state %s\n", IAssetGroupDesc::stateToString(static_cast<std::int32_t>(state)));
            std::fflush(stdout);
            if (const TWString why = group->failure(); !why.empty())
                std::fprintf(stderr, "tw-fetch: %s: %s\n", name.c_str(), why.c_str());
            result = state == AssetGroupState::Downloaded ? 0 : 1;
        } catch (const IException& e) {
            std::fprintf(stderr, "tw-fetch: %d %s\n", e.code(), e.toString().c_str());
            result = 3;
        }
        IAssetGroupDesc::shutdownAll();
        IAssetDesc::ClearNameCache();
        IAssetProject::Cleanup();
        AssetStore::deinitialize();
    }
    NetApp::shutdown();
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    return result;
}

// The run's end: every database it opened (the project cache, a local store) closed, so
// that a clean end leaves no -wal and -shm beside them.
int closingDatabases(int result)
{
    SQLiteDB::shutdownAll();
    return result;
}

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::map<std::string, std::string> options;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" || arg == "--path" || arg == "--out" || arg == "--store" || arg == "--put" ||
            arg == "--version" || arg == "--from" || arg == "--page" || arg == "--runtime-version" || arg == "--ns" ||
            arg == "--cache" || arg == "--projects" || arg == "--asset" || arg == "--kind" || arg == "--priority") {
            if (i + 1 >= argc)
                return usage((arg + " needs a value").c_str());
            options[arg] = argv[++i];
        } else if (arg == "--pull" || arg == "--push") {
            options["--mode"] = arg;
        } else if (arg.rfind("--", 0) == 0) {
            return usage(("unknown option " + arg).c_str());
        } else {
            names.push_back(arg);
        }
    }
    for (const char* path : {"--config", "--out", "--cache", "--put"})
        if (options.count(path))
            options[path] = absolutePath(options[path]);
    if (options.count("--ns") && options.count("--asset")) {
        if (!names.empty() || options.count("--from") || options.count("--out") || options.count("--projects"))
            return usage("--asset takes --ns, --cache, --config, --kind and --priority, and no names");
        return closingDatabases(fetchAsset(options));
    }
    if (options.count("--ns")) {
        if (!names.empty() || options.count("--from") || options.count("--out"))
            return usage("--ns takes --cache and --projects, and no names");
        return closingDatabases(loadProjects(options));
    }
    if (options.count("--from")) {
        if (!options.count("--out") || names.empty() || options.count("--config"))
            return usage("--from needs --out and at least one NAME:VERSION, and no --config");
        return closingDatabases(fetchFrom(options, names));
    }
    if (!options.count("--config"))
        return usage("--config is missing");
    const bool putting = options.count("--put") != 0;
    std::int32_t version = 0;
    if (putting) {
        if (!options.count("--store") || !options.count("--version") || !names.empty() || options.count("--out"))
            return usage("--put needs --store and --version, and no names");
        if (!parseNumber(options["--version"], version))
            return usage("--version is not a number");
    } else if (!options.count("--out") || names.empty()) {
        return usage("--out and at least one NAME:VERSION are needed");
    }
    if (!fs::is_regular_file(options["--config"]))
        return usage(("no configuration file " + options["--config"]).c_str());

    int result = 1;
    const RemoteStoreBuilders remoteStores;
    try {
        ConfigFile config{TWString(options["--config"]), 0};
        const TWString path = options.count("--path") ? TWString(options["--path"]) : AssetStore::DefaultPath;
        if (!enterConfigurationFolder(options["--config"]) || (!putting && storesMissing(config, path))) {
            result = 3;
        } else {
            // The network and HTTP stores need the network layer.
            NetApp::readProxySettings(config, "Net");
            if (!putting && !NetApp::realInit())
                std::fprintf(stderr, "tw-fetch: the network layer could not start\n");
            if (!AssetStore::initialize(config, "Download"))
                std::fprintf(stderr, "tw-fetch: some stores of %s could not be built\n", options["--config"].c_str());
            if (putting)
                result = put(config, options["--store"], options["--put"], version);
            else
                result = fetch(path, options["--out"], names);
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-fetch: %s\n", e.toString().c_str());
        result = 1;
    }
    AssetStore::deinitialize();
    if (!putting)
        NetApp::shutdown();
    // Workers of a download given up (an unreachable server) end before the process does.
    // No peer group work, tick or request outlives main (nor ends a group on its thread).
    PeerGroup::drainAll();
    ThreadManager::Shutdown();
    return closingDatabases(result);
}
