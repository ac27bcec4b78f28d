#pragma once
// tw-standin for the length of a test: an INI of the test's own (the standard users
// of tests/data/standin/users.ini with further lines appended), a port file and a
// request log in a folder of its own; waited for until it listens, killed and reaped
// when the object goes.
#include "support/SpawnedPeer.h"
#include "support/TempFolder.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TWTest {

class StandinPeer {
public:
    // extra: INI text appended to the standard users (fault sections and the like).
    // moreArgs: further options of the tool (such as --upload-dir DIR).
    StandinPeer(const std::string& tool, const std::string& dataDir, const std::string& extra = std::string(),
                int lifetimeSeconds = 60, const std::vector<std::string>& moreArgs = {})
        : m_folder("tw-standin-")
    {
        std::ifstream users(dataDir + "/standin/users.ini");
        std::stringstream ini;
        ini << users.rdbuf();
        std::string text = ini.str();
        // The key is named relative to the standard INI's folder.
        const std::string keyLine = "SecurityKey = server-key.pem";
        const auto at = text.find(keyLine);
        if (at != std::string::npos)
            text.replace(at, keyLine.size(), "SecurityKey = " + dataDir + "/standin/server-key.pem");
        std::ofstream(m_folder.path() + "/standin.ini") << text << "\n" << extra << "\n";
        m_log = m_folder.path() + "/requests.log";
        const std::string portFile = m_folder.path() + "/port";
        std::vector<std::string> argv = {tool,        "--config",   m_folder.path() + "/standin.ini",
                                         "--listen",  "127.0.0.1:0", "--port-file",
                                         portFile,    "--log",       m_log,
                                         "--lifetime", std::to_string(lifetimeSeconds)};
        argv.insert(argv.end(), moreArgs.begin(), moreArgs.end());
        m_process = std::make_unique<SpawnedPeer>(argv, portFile, lifetimeSeconds, "tw-standin");
    }
    StandinPeer(const StandinPeer&) = delete;
    StandinPeer& operator=(const StandinPeer&) = delete;

    int port() const { return m_process->port(); }
    // The request log's lines so far.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::size_t countOf(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const std::string& line : requests())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Waits (within the seconds) until a logged request begins with the prefix.
    bool waitFor(const std::string& prefix, int seconds = 60) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (countOf(prefix) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void stop() { m_process->stop(); }

private:
    TempFolder m_folder;
    std::string m_log;
    std::unique_ptr<SpawnedPeer> m_process;
};

} // namespace TWTest
