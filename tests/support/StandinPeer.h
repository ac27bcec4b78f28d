#pragma once
// tw-standin for the length of a test: an INI of the test's own (the standard users
// of tests/data/standin/users.ini with further lines appended), a port file and a
// request log in a folder of its own; waited for until it listens, killed and reaped
// when the object goes.
#include "support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        if (::posix_spawn(&m_pid, tool.c_str(), nullptr, nullptr, pointers.data(), environ) != 0)
            throw std::runtime_error("cannot start " + tool);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            if (in >> m_port)
                return;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("tw-standin ended before it listened");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
        throw std::runtime_error("tw-standin wrote no port file");
    }
    StandinPeer(const StandinPeer&) = delete;
    StandinPeer& operator=(const StandinPeer&) = delete;
    ~StandinPeer() { stop(); }

    int port() const { return m_port; }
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
    bool waitFor(const std::string& prefix, int seconds = 30) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (countOf(prefix) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    TempFolder m_folder;
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace TWTest
