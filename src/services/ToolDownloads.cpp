/*
 * Sets up asset downloads for a tool process and takes them down again. The constructor installs
 * the hooks, start() brings up the network layer, the stores and the projects, and the destructor
 * ends these in the opposite order. The tool's name is process-wide state because the project hook
 * is a plain function that gets no object.
 */
#include "services/ToolDownloads.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ScopedInstall.h"
#include "net/NetApp.h"
#include "services/SupervisorProjects.h"
#include "wire/Endpoint.h"

#include <cstdio>
#include <filesystem>

namespace TW {

namespace {

// The tool whose downloads these are (one per process).
std::string& toolDownloadsName()
{
    static std::string name;
    return name;
}

// An IException becomes a printed line and false; a project that is not found gives false without
// a line.
bool loadToolProject(const TWString& project)
{
    try {
        const CountedPointer<IAssetProject> found = IAssetProject::getProject(project);
        return found && found->load();
    } catch (const IException& e) {
        std::fprintf(stderr, "%s: project %s: %s\n", toolDownloadsName().c_str(), project.c_str(),
                     e.toString().c_str());
        return false;
    }
}

} // namespace

struct ToolDownloads::Installs {
    explicit Installs(const std::string& cacheRoot)
        : service(&setProjectServiceFactory, supervisorProjectServiceFactory()),
          cacheFolder(&setLocalCacheFolder, TWString((std::filesystem::path(cacheRoot) / "cache").string())),
          loader(&IAssetDesc::setProjectLoader, IAssetDesc::ProjectLoader(&loadToolProject)),
          fetcher(&IAssetDesc::setFileFetcher, IAssetDesc::FileFetcher(&AssetGroup::fetchFile))
    {
    }
    // The members are built in this order and destroyed in reverse, the fetcher first and the
    // project service last.
    const ScopedInstall<ProjectServiceFactory> service;
    const ScopedInstall<TWString> cacheFolder;
    const ScopedInstall<IAssetDesc::ProjectLoader> loader;
    const ScopedInstall<IAssetDesc::FileFetcher> fetcher;
};

ToolDownloads::ToolDownloads(const std::string& tool, const std::string& cacheRoot)
    : m_installs(std::make_unique<Installs>(cacheRoot))
{
    toolDownloadsName() = tool;
}

ToolDownloads::~ToolDownloads()
{
    // Projects and stores end while the hooks are still installed and the network layer is still
    // up.
    IAssetGroupDesc::shutdownAll();
    IAssetDesc::ClearNameCache();
    IAssetProject::Cleanup();
    AssetStore::deinitialize();
    m_installs.reset();
    NetApp::shutdown();
    // Every database closed: a tool's clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
}

void ToolDownloads::start(const std::string& configPath, const Endpoint& nameServer)
{
    ConfigFile config{TWString(configPath), 0};
    // Proxy settings and name server are set before realInit() starts the layer.
    NetApp::readProxySettings(config, "Net");
    NetApp::setNameServer(nameServer.host(), nameServer.port());
    const char* tool = toolDownloadsName().c_str();
    if (!NetApp::realInit())
        std::fprintf(stderr, "%s: the network layer could not start\n", tool);
    if (!AssetStore::initialize(config, "Download"))
        std::fprintf(stderr, "%s: some stores of %s could not be built\n", tool, configPath.c_str());
    IAssetProject::initialize(config);
}

} // namespace TW
