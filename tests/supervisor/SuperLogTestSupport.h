/*
 * Lets a test drive the event log without a live session. The scripted host answers the log from
 * plain public fields, and the fixture ties that host, a settable clock and an online flag to
 * hooks shared by the whole process. A test changes those fields, lets the log work, then looks at
 * the current record or reads back a file from the record folder. Because the hooks and the log
 * are shared, SetUp and TearDown must both run so that no test starts from another's state.
 */
#pragma once
// The event log over a scripted session and Supervisor (what the log asks of them is
// the test's to say), a record folder of the test's own, a stepped clock and the
// network offline; the log shut down and made new around each test.
#include "foundation/ConfigFile.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "foundation/XStorage.h"
#include "net/NetApp.h"
#include "supervisor/SuperLog.h"
#include "support/TempDir.h"
#include "support/TestLog.h"

// Has to stand before md5.h: Crypto++ offers the Weak namespace used below only when this is
// defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/cryptlib.h>
#include <cryptopp/md5.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace SuperLogTest {
using namespace TW;

class ScriptedSuperLogHost : public ISuperLogHost {
public:
    bool session(NumberedName& out, TWString& id) override
    {
        // Both outputs are filled even when loggedIn is false, so a caller has to go by the
        // returned flag and not by the login it finds in out.
        out = login;
        id = sessionId;
        return loggedIn;
    }
    Activity currentActivity(IActivityInfo& out, bool& scoringOut) override
    {
        out = info;
        scoringOut = scoring;
        return state;
    }
    TWString activityPath() override { return path; }
    VDictionary runtimeContext() override { return context; }
    bool inTransaction() override { return ISuperLog::inTransaction(); }
    TWString cacheFolder() override { return cache; }

    bool loggedIn = true;
    NumberedName login{77, "pupil01"};
    TWString sessionId = "6f1c2e0a-1b2c-4d3e-8f40-000000000001";
    Activity state = Activity::Current;
    IActivityInfo info{"Fractions", "Math", 2, "90"};
    bool scoring = true;
    TWString path = "Unit.Fractions";
    VDictionary context;
    TWString cache;
};

// The pass phrase from the three pieces, as the settings describe it.
inline std::string superLogTestPhrase(std::uint32_t number, const std::string& text1, const std::string& text2)
{
    std::string pieces;
    for (int round = 0; round < 2; ++round) {
        // The number goes in again before each text, low byte first whatever the machine's byte
        // order: 77 gives 4d 00 00 00, so the digest covers number, text1, number, text2.
        for (int i = 0; i < 4; ++i)
            pieces.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
        pieces += round == 0 ? text1 : text2;
    }
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                          reinterpret_cast<const CryptoPP::byte*>(pieces.data()), pieces.size());
    return digest;
}

inline std::string superLogHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char of 0x80 or more could be negative and index before
    // the digits. Byte 0xa7 gives "a7".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class SuperLogFixture : public TWTest::TempDir {
public:
    void SetUp() override
    {
        TempDir::SetUp();
        host.cache = TWString(m_dir);
        // The flag is read at each query, so a test can go online midway. The lambda holds this,
        // which is why TearDown takes the query out again.
        NetApp::setOnlineQuery([this] { return online.load(); });
        SuperLog::configure(nullptr);
        ISuperLog::reopenAfterShutdown();
    }
    void TearDown() override
    {
        // The shutdown comes before the reopening, so the next test finds a log that is new and
        // not still closed.
        ISuperLog::Shutdown();
        ISuperLog::reopenAfterShutdown();
        NetApp::setOnlineQuery(nullptr);
        TempDir::TearDown();
    }

    std::string folder() const { return m_dir + "/superlog"; }
    // The names of the record folder's files, sorted.
    std::vector<std::string> recordFiles() const
    {
        std::vector<std::string> names;
        // With the error code a folder that does not exist yet gives an empty list instead of an
        // exception.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void touchRecord(const std::string& name)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() + "/" + name) << "";
    }
    // The kinds of the current record's events, in order (-1 for an empty entry).
    static std::vector<std::int32_t> kindsOf(const ISuperLogRecord& record)
    {
        std::vector<std::int32_t> kinds;
        for (const auto& e : record.m_events)
            kinds.push_back(e ? e->m_kind : -1);
        return kinds;
    }
    ISuperLogRecord current() { return ISuperLog::instance()->currentRecord(); }
    struct StoredRecord {
        NumberedName login;
        ISuperLogRecord record;
        TWString session;
    };
    StoredRecord readStored(const std::string& name)
    {
        StoredRecord stored;
        SuperLog::readRecordFile(TWString(folder() + "/" + name), stored.login, stored.record, stored.session);
        return stored;
    }

    ScriptedSuperLogHost host;
    // Read on the timer thread too.
    std::atomic<std::int64_t> now{1765000000};
    std::atomic<bool> online{false};
    // Declared after host and now: members are built in order and destroyed in reverse, so both
    // installs end while what they refer to still lives.
    ScopedInstall<ISuperLogHost*> hostInstalled{&setSuperLogHost, &host};
    ScopedInstall<TWTimer::Clock> clockInstalled{&TWTimer::setClock, [this] { return now.load(); }};
};

} // namespace SuperLogTest
