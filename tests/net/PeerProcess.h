#pragma once
// A tw-peer process for the peer group tests: started with its mode's options plus a
// port file, a state file and a lifetime in a folder of its own, waited for until the
// port file appears, killed at the end. Its state file is read as it changes.
#include "ServingSupport.h"
#include "support/TempFolder.h"
#include "wire/Endpoint.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace TWTest {

class ToolPeerProcess {
public:
    // options: what follows the program name, before the port and state files.
    // The lifetime only ends a process that a killed test left behind: the suite's time-out.
    explicit ToolPeerProcess(const std::vector<std::string>& options, int lifetime = 600) : m_folder("tw-peer-proc-")
    {
        std::vector<std::string> argv = {TW_PEER_TOOL};
        argv.insert(argv.end(), options.begin(), options.end());
        for (std::string extra : {"--port-file", "port", "--state-file", "state"}) {
            argv.push_back(extra.rfind("--", 0) == 0 ? extra : m_folder / extra);
        }
        argv.push_back("--lifetime");
        argv.push_back(std::to_string(lifetime));
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (m_folder / "log").c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start tw-peer");
        if (!eventually(
                [&] {
                    std::ifstream in(m_folder / "port");
                    return static_cast<bool>(in >> m_port);
                },
                60))
            throw std::runtime_error("tw-peer wrote no port file");
    }
    ToolPeerProcess(const ToolPeerProcess&) = delete;
    ToolPeerProcess& operator=(const ToolPeerProcess&) = delete;
    ~ToolPeerProcess() { stop(SIGKILL); }

    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    int port() const { return m_port; }
    std::string at() const { return "127.0.0.1:" + std::to_string(m_port); }
    TW::PeerLocation location() const
    {
        return TW::PeerLocation(TW::Endpoint("127.0.0.1", static_cast<std::uint16_t>(m_port)));
    }
    std::uint32_t id() const { return 0x10000u + static_cast<std::uint32_t>(m_port); }
    std::string state() const { return readAll(m_folder / "state"); }
    bool stateHas(const std::string& line) const { return state().find(line + "\n") != std::string::npos; }
    std::string log() const { return readAll(m_folder / "log"); }

private:
    TempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace TWTest
