#pragma once
// A process a test talks to: spawned with its arguments, waited for until the port
// file it was given holds a number (or it ends) within its lifetime, killed and
// reaped when the object goes.
#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TWTest {

class SpawnedPeer {
public:
    // argv[0] is the program (looked up on PATH with searchPath); what names it in errors.
    SpawnedPeer(std::vector<std::string> argv, const std::string& portFile, int lifetimeSeconds,
                const std::string& what, bool searchPath = false)
    {
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int failed = searchPath
            ? ::posix_spawnp(&m_pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ)
            : ::posix_spawn(&m_pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ);
        if (failed != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + what);
        }
        // The port file is renamed into place once bound: wait for it, or for the
        // process's end (one that cannot bind), within its lifetime.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            if (in >> m_port)
                return;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error(what + " ended before it listened");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
        throw std::runtime_error(what + " wrote no port file");
    }
    SpawnedPeer(const SpawnedPeer&) = delete;
    SpawnedPeer& operator=(const SpawnedPeer&) = delete;
    ~SpawnedPeer() { stop(); }

    int port() const { return m_port; }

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
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace TWTest
