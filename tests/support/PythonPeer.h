#pragma once
// A python peer of tests/peers/ for the length of a test: started with a port file in
// a folder of its own and a lifetime, waited for until its port file appears (or it
// ends), killed and reaped when the object goes.
#include "support/TempFolder.h"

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
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "python3", nullptr, nullptr, pointers.data(), environ) != 0)
            throw std::runtime_error("cannot start " + script);
        // The peer renames its port file into place once bound: wait for it, or for the
        // peer's end (a peer that cannot bind), within its lifetime.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            if (in >> m_port)
                return;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error(script + " ended before it listened");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
        throw std::runtime_error(script + " wrote no port file");
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;
    ~PythonPeer() { stop(); }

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
    TempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace TWTest
