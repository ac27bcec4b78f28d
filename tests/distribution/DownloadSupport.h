#pragma once
// The download service on a loopback listener over a file-system store of a
// temporary folder, and a client of it.
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "distribution/Download.h"
#include "distribution/DownloadClient.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace DownloadTest {

using namespace TW;

inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Waits up to a minute for the condition (a few seconds on a quiet machine at most).
inline bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A loopback port nothing listens on (bound, then let go).
inline std::uint16_t freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s >= 0)
        ::close(s);
    if (!bound)
        throw std::runtime_error("cannot bind");
    return ntohs(address.sin_port);
}

// Something accepts connections on the loopback port.
inline bool acceptsConnections(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0)
        ::close(s);
    return connected;
}

// Writes the first bytes of a file of that revision and size into the local store.
inline void writePartial(LocalStore& store, const TWString& name, std::int32_t revision, std::int32_t size,
                         const std::string& bytes)
{
    const CountedPointer<AssetFileHandle> handle = store.create(FileRef(name, revision, size));
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
              static_cast<std::int32_t>(bytes.size()));
}

// The bytes of the complete file in the store, or "(absent)" / "(partial)".
inline std::string storedContent(StoreBackend& store, const TWString& name)
{
    FileRef ref(name, 0);
    const CountedPointer<AssetFileHandle> handle = store.open(ref, StoreBackend::IncludePartial);
    if (!handle)
        return "(absent)";
    if (handle->bytesWritten() < handle->size())
        return "(partial)";
    std::string out(handle->size(), '\0');
    if (!out.empty())
        handle->FileSeekRead(out.data(), static_cast<std::int32_t>(out.size()), 0);
    return out;
}

class DownloadServer {
public:
    // Serves a file-system store of its own, or the store given.
    explicit DownloadServer(const TWString& publishHosts = "127.0.0.0/8",
                            const CountedPointer<StoreBackend>& served = CountedPointer<StoreBackend>())
        : m_folder("tw-download-"), m_store(makeCounted<ASFileSystem>(TWString(m_folder / "store"), 1000))
    {
        AssetStore::addStoreToPath(served ? served : CountedPointer<StoreBackend>(m_store), AssetStore::DefaultPath);
        EXPECT_TRUE(NetApp::realInit());
        servant = makeCounted<Download_i>("Download", publishHosts, TWString());
        ConnectionManager::registerInterface(InterfacePtr(servant));
        ISocket socket;
        Endpoint bound;
        if (!socket.create(ISocket::KindTcp, false) || !socket.bind(Endpoint("127.0.0.1", 0)) ||
            !socket.listen(-1) || !socket.getLocalEndpoint(bound))
            throw std::runtime_error("cannot listen");
        m_port = bound.port();
        NetApp::connMgr().addListener(bound, socket, TWString(), false, true, nullptr);
    }
    ~DownloadServer()
    {
        ConnectionManager::clearInterfaces();
        NetApp::shutdown();
        // A push still under way holds the servant in its work until its pool lets the
        // work go, which the network's end hastens; the servant goes here, not on a
        // pool thread while the process exits.
        EXPECT_TRUE(waitFor([this] { return servant->count() == 1; }));
        servant.reset();
        m_store.reset();
        AssetStore::deinitialize();
        AssetStore::defaultRuntimeVersion(-1);
    }
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    // A complete file in the served store.
    void put(const TWString& name, std::int32_t version, const std::string& bytes)
    {
        auto handle = m_store->create(FileRef(name, version, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(handle) << name;
        if (!bytes.empty()) {
            ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                      static_cast<std::int32_t>(bytes.size()));
        }
        handle->MarkEOF();
        m_store->done(FileRef(name, version, static_cast<std::int32_t>(bytes.size())));
    }

    std::unique_ptr<DownloadClient> client(std::int32_t pageSize) const
    {
        auto c = std::make_unique<DownloadClient>("Download", pageSize);
        c->setEndpoint(Endpoint("127.0.0.1", m_port));
        return c;
    }
    std::uint16_t port() const { return m_port; }

    CountedPointer<Download_i> servant;

private:
    TWTest::TempFolder m_folder;
    CountedPointer<ASFileSystem> m_store;
    std::uint16_t m_port = 0;
};

} // namespace DownloadTest
