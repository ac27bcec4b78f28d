#pragma once
// A python peer of tests/peers/ for the length of a test: started with a port file in
// a folder of its own and a lifetime, waited for until its port file appears (or it
// ends), killed and reaped when the object goes.
#include "support/SpawnedPeer.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace TWTest {

class PythonPeer {
public:
    // script: a file name under tests/peers/ (peersDir), args: its own arguments.
    PythonPeer(const std::string& peersDir, const std::string& script, const std::vector<std::string>& args,
               int lifetimeSeconds = 60)
        : m_folder("tw-peer-")
    {
        const std::string portFile = m_folder.path() + "/port";
        std::vector<std::string> argv = {"python3",     peersDir + "/" + script, "--port-file", portFile,
                                         "--lifetime", std::to_string(lifetimeSeconds)};
        argv.insert(argv.end(), args.begin(), args.end());
        m_process = std::make_unique<SpawnedPeer>(argv, portFile, lifetimeSeconds, script, true);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    int port() const { return m_process->port(); }
    void stop() { m_process->stop(); }

private:
    TempFolder m_folder;
    std::unique_ptr<SpawnedPeer> m_process;
};

} // namespace TWTest
