#pragma once
// A server tool of the build (tw-serve and the like) for the length of a test: started
// with --listen 127.0.0.1:0, a port file in a folder of its own and a lifetime, waited
// for until it listens (or ends), killed and reaped when the object goes.
#include "support/SpawnedPeer.h"
#include "support/TempFolder.h"

#include <string>
#include <vector>

namespace TWTest {

class ToolPeer {
public:
    ToolPeer(const std::string& tool, const std::vector<std::string>& args, int lifetimeSeconds = 60)
        : m_folder("tw-tool-"), m_process(arguments(tool, args, lifetimeSeconds), portFile(), lifetimeSeconds, tool)
    {
    }

    int port() const { return m_process.port(); }
    void stop() { m_process.stop(); }

private:
    std::string portFile() const { return m_folder.path() + "/port"; }
    std::vector<std::string> arguments(const std::string& tool, const std::vector<std::string>& args,
                                       int lifetimeSeconds) const
    {
        std::vector<std::string> argv = {
            tool, "--listen", "127.0.0.1:0", "--port-file", portFile(), "--lifetime", std::to_string(lifetimeSeconds)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    TempFolder m_folder;
    SpawnedPeer m_process;
};

} // namespace TWTest
