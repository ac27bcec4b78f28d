#pragma once
// Downloads for a command-line tool as the program makes them: the Supervisor's project
// service, the cache folder, project loading and file fetching, the network layer at a
// name server, the stores of [Download] and the projects of a configuration file.
#include "distribution/RemoteStoreBuilders.h"

#include <memory>
#include <string>

namespace TW {

class Endpoint;

class ToolDownloads {
public:
    // Installs the hooks; `tool` names the problems written to standard error.
    ToolDownloads(const std::string& tool, const std::string& cacheRoot);
    // Shuts the groups, names, projects and stores down, then the network layer.
    ~ToolDownloads();
    ToolDownloads(const ToolDownloads&) = delete;
    ToolDownloads& operator=(const ToolDownloads&) = delete;

    // The network layer, the stores and the projects; a layer or store that cannot start
    // is reported and the rest goes on. Throws what reading the configuration throws.
    void start(const std::string& configPath, const Endpoint& nameServer);

private:
    struct Installs;
    const RemoteStoreBuilders m_remoteStores;
    std::unique_ptr<Installs> m_installs;
};

} // namespace TW
