#pragma once
// The super cache on a folder of the test's own, for the name server ns.example:12500,
// in no peer group unless a test names one. Hand-written cache files and the CRC-32 of
// zlib (python3) to compare with.
#include "foundation/ScopedInstall.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "supervisor/SuperCache.h"
#include "support/Run.h"
#include "support/StandinPeer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace SuperCacheTest {
using namespace TW;

inline Blob bytesOf(const std::string& text)
{
    return Blob(text.begin(), text.end());
}

// "123456789": the CRC-32 check value.
inline const std::string kCheckText = "123456789";
constexpr std::uint32_t kCheckCrc = 0xCBF43926u;

class SuperCacheFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSuperCache::reset();
        LocalPeerGroup::setDefaultGroupName("");
        CSuperCache::setLocation(TWString(m_root.path()), Endpoint("ns.example", 12500));
    }
    void TearDown() override
    {
        CSuperCache::reset();
        LocalPeerGroup::setDefaultGroupName("");
        CSuperCache::setLocation(TWString(), Endpoint());
    }

    std::string folder() const { return m_root.path() + "/super/ns.example_12500"; }
    std::string path(const std::string& name) const { return folder() + "/" + name; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories(folder());
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A folder of the current format before the cache starts.
    void writeVersion(unsigned char version = 23) const { write("version", std::string(1, static_cast<char>(version))); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    // zlib's CRC-32 of the bytes.
    static std::uint32_t zlibCrc(const Blob& data)
    {
        TWTest::TempFolder temp("crc-");
        const std::string file = temp.path() + "/data";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
        return static_cast<std::uint32_t>(std::stoul(TWTest::runCommand(
            "python3 -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " + file)));
    }

    TWTest::TempFolder m_root{"supercache-"};
};

// tw-standin with the standard users and, unless told otherwise, the curriculum of
// tests/data/standin/curriculum.ini; the name server is pointed at it.
class StandinSession {
public:
    explicit StandinSession(const std::string& extra, bool withCurriculum = true)
    {
        std::vector<std::string> more;
        if (withCurriculum)
            more = {"--config", std::string(TW_TEST_DATA_DIR) + "/standin/curriculum.ini"};
        peer = std::make_unique<TWTest::StandinPeer>(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, extra, 60, more);
        NetApp::setNameServer("127.0.0.1", static_cast<std::uint16_t>(peer->port()));
        if (!NetApp::realInit())
            throw std::runtime_error("the network layer did not start");
    }
    ~StandinSession()
    {
        peer.reset();
        NetApp::shutdown();
    }
    StandinSession(const StandinSession&) = delete;
    StandinSession& operator=(const StandinSession&) = delete;

    std::unique_ptr<TWTest::StandinPeer> peer;
};

} // namespace SuperCacheTest
