// The record in progress (how it starts, what it holds, when it ends) and the
// record files (numbering, the stored layout, when nothing is written, bad input).
#include "SuperLogTestSupport.h"

#include "activity/AGSupervisor.h"
#include "foundation/IException.h"
#include "supervisor/SupervisorLogin.h"

namespace SuperLogTest {

using SuperLogRecords = SuperLogFixture;

// The opening entries come before the event that caused them. A record normally starts with a kind
// 28 entry holding the context path, then one of kind 37 while a transaction runs, but a first
// event of kind 29 leaves the 28 out: inside a transaction, logging 29 gives {37, 29}.
TEST_F(SuperLogRecords, FirstEventOpensTheRecord)
{
    struct Case {
        const char* name;
        std::int32_t kind;
        bool inTransaction;
        std::vector<std::int32_t> kinds;
    };
    const std::vector<Case> cases = {
        {"plain", 19, false, {28, 19}},
        {"inside a transaction", 19, true, {28, 37, 19}},
        {"session start", 29, false, {29}},
        {"session start inside a transaction", 29, true, {37, 29}},
    };
    host.context["Step"] = IVariant(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends what the case before left open, since an event for an unchanged activity would join
        // that record instead of opening a new one.
        ISuperLog::finishCurrentLog();
        if (c.inTransaction)
            ISuperLog::beginTransaction();
        now += 5;
        ISuperLog::Log("E", c.kind, IVariant("v"));
        const ISuperLogRecord record = current();
        EXPECT_EQ(kindsOf(record), c.kinds);
        EXPECT_EQ(record.m_start.seconds(), now.load());
        EXPECT_EQ(record.m_info.name.std(), "Fractions");
        EXPECT_EQ(record.m_info.score.std(), "90");
        EXPECT_TRUE(record.m_scoring);
        for (const auto& e : record.m_events) {
            EXPECT_EQ(e->m_seconds, 0u);
            if (e->m_kind == 28) {
                EXPECT_EQ(e->m_name.std(), "Context");
                EXPECT_EQ(e->m_value.toString().std(), "Unit.Fractions");
            } else if (e->m_kind == 37) {
                EXPECT_EQ(e->m_name.std(), "Continue transaction.");
                ASSERT_EQ(e->m_value.type(), IVariant::TDictionary);
                EXPECT_EQ(e->m_value.toDictionary()->find("Step")->toInt(), 3);
            }
        }
        // Closes the transaction so that the next case starts outside one; the third case expects
        // no kind 37 entry and follows one that began a transaction.
        ISuperLog::abortTransactionAtShutdown();
    }
}

// Event times are offsets from the record's start, not from the previous event: with steps of 7
// and then 300 seconds the last one reads 307. Index 0 is the opening kind 28 entry, which is why
// three calls make four events.
TEST_F(SuperLogRecords, SecondsCountFromTheRecordStart)
{
    const std::int64_t start = now;
    ISuperLog::Log("Q1", 19);
    now += 7;
    ISuperLog::Log("Q2", 20);
    now += 300;
    ISuperLog::Log("Idle", 25, IVariant(300));
    const ISuperLogRecord record = current();
    EXPECT_EQ(record.m_start.seconds(), start);
    ASSERT_EQ(record.m_events.size(), 4u);
    EXPECT_EQ(record.m_events[1]->m_seconds, 0u);
    EXPECT_EQ(record.m_events[2]->m_seconds, 7u);
    EXPECT_EQ(record.m_events[3]->m_seconds, 307u);
}

// The change takes effect at the next Log call. Q2 finds that the activity is now Decimals, so the
// Fractions record is stored as 00000001 and Q2 goes into a new record with its own kind 28 entry.
TEST_F(SuperLogRecords, ChangedActivityStoresTheFinishedRecord)
{
    ISuperLog::Log("Q1", 19);
    host.info = {"Decimals", "Math", 3, ""};
    host.path = "Unit.Decimals";
    now += 60;
    ISuperLog::Log("Q2", 20);
    ASSERT_EQ(recordFiles(), std::vector<std::string>{"00000001"});
    const StoredRecord stored = readStored("00000001");
    EXPECT_EQ(stored.login, (NumberedName{77, "pupil01"}));
    EXPECT_EQ(stored.session.std(), "6f1c2e0a-1b2c-4d3e-8f40-000000000001");
    EXPECT_EQ(stored.record.m_info.name.std(), "Fractions");
    EXPECT_EQ(kindsOf(stored.record), (std::vector<std::int32_t>{28, 19}));
    const ISuperLogRecord next = current();
    EXPECT_EQ(next.m_info.name.std(), "Decimals");
    EXPECT_EQ(next.m_events.front()->m_value.toString().std(), "Unit.Decimals");
    EXPECT_EQ(kindsOf(next), (std::vector<std::int32_t>{28, 20}));
}

TEST_F(SuperLogRecords, WithoutSupervisorTheEventIsDropped)
{
    for (bool programHost : {false, true}) {
        SCOPED_TRACE(programHost ? "the program's (nobody logged in)" : "scripted");
        TWTest::LogCapture log;
        host.state = ISuperLogHost::Activity::NoSupervisor;
        // The call returns the host it replaced, kept so that it can be put back once the record
        // has been read. With the scripted host in place, before is null and not used.
        ISuperLogHost* before = programHost ? setSuperLogHost(nullptr) : nullptr;
        ISuperLog::Log("Q1", 19);
        const ISuperLogRecord record = current();
        if (programHost)
            setSuperLogHost(before);
        EXPECT_TRUE(record.m_events.empty());
        EXPECT_TRUE(record.m_info.name.empty());
        EXPECT_TRUE(log->contains("Trying to log when the Supervisor is no longer loaded."));
    }
}

// Missing information does not lose the event: the record opens under the name the host reports,
// with the usual kind 28 entry, and a warning is logged. A missing Supervisor, by contrast, drops
// the event.
TEST_F(SuperLogRecords, WithoutInformationTheReportedNameHoldsTheEvent)
{
    TWTest::LogCapture log;
    host.state = ISuperLogHost::Activity::NoInformation;
    host.info = {"Error Averted Activity", "Super", 0, ""};
    ISuperLog::Log("Q1", 19);
    const ISuperLogRecord record = current();
    EXPECT_EQ(record.m_info.name.std(), "Error Averted Activity");
    EXPECT_EQ(kindsOf(record), (std::vector<std::int32_t>{28, 19}));
    EXPECT_TRUE(log->contains("Possible problem. No good IActivityInfo from getCurrentActivityInfo()!"));
}

// Readers do the same upkeep as Log: the first call opens a record without an event, and a call
// after the activity changed ends the old record and opens the next.
TEST_F(SuperLogRecords, ReadersFollowTheCurrentActivity)
{
    EXPECT_EQ(ISuperLog::CurrentLogDifficulty(), 2);
    EXPECT_EQ(ISuperLog::getStartTimeForCurrentLog().seconds(), now.load());
    const std::int64_t firstStart = now;
    now += 10;
    // Same activity: the record stays.
    EXPECT_EQ(ISuperLog::getStartTimeForCurrentLog().seconds(), firstStart);
    host.info = {"Decimals", "Number", 4, ""};
    EXPECT_EQ(ISuperLog::CurrentLogCategory().std(), "Number");
    EXPECT_EQ(ISuperLog::getStartTimeForCurrentLog().seconds(), now.load());
    // No current activity: an empty record.
    host.state = ISuperLogHost::Activity::NoInformation;
    // host.info still says Decimals, yet a reader gives an empty name and difficulty 0. Asking now
    // also ends the Decimals record, which makes the second file expected below.
    EXPECT_EQ(ISuperLog::getCurrentLogName().std(), "");
    EXPECT_EQ(ISuperLog::CurrentLogDifficulty(), 0);
    // The readers' records of Fractions and Decimals were stored as they ended.
    EXPECT_EQ(recordFiles(), (std::vector<std::string>{"00000001", "00000002"}));
}

TEST_F(SuperLogRecords, NodeEventsReachTheLog)
{
    SuperLogNodeServices services;
    // agLogEvent takes the kind first and the name second, the reverse of ISuperLog::Log.
    agLogEvent(15, "A1", IVariant("def"));
    agLogEvent(11, "scene", IVariant());
    const ISuperLogRecord record = current();
    EXPECT_EQ(kindsOf(record), (std::vector<std::int32_t>{28, 15, 11}));
    EXPECT_EQ(record.m_events[1]->m_name.std(), "A1");
}

// After Shutdown the log stays closed: a second Shutdown stores nothing more, and a later Log
// neither opens a record nor brings the instance back. Tests that go on after it call
// reopenAfterShutdown().
TEST_F(SuperLogRecords, ShutdownStoresOnceAndDropsLaterEvents)
{
    ISuperLog::Log("Q1", 19);
    ISuperLog::Shutdown();
    ISuperLog::Shutdown();
    ISuperLog::Log("Q2", 19);
    ISuperLog::finishCurrentLog();
    EXPECT_EQ(ISuperLog::instance(), nullptr);
    EXPECT_EQ(recordFiles(), std::vector<std::string>{"00000001"});
}

using SuperLogFiles = SuperLogFixture;

TEST_F(SuperLogFiles, NumberedAfterTheGreatestPresent)
{
    struct Case {
        std::vector<std::string> present;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {{"00000003", "00000007"}, 8},
        {{"00000009", "00000010"}, 11},
        {{}, 1},
        {{"notes", "00000002.bak"}, 3},
        {{"abc", "12ab"}, 1},
        {{"10000000"}, 10000001},
    };
    // The next number is one above the greatest found. Digits in front of an extension count, so
    // 00000002.bak leads to 3, while 12ab does not count and an empty folder gives 1. A name of
    // eight digits beginning with 1 counts too, although forwarding leaves such files alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.present));
        ISuperLog::Shutdown();
        std::filesystem::remove_all(folder());
        ISuperLog::reopenAfterShutdown();
        for (const std::string& name : c.present)
            touchRecord(name);
        ISuperLog::Log("Q1", 19);
        ISuperLog::finishCurrentLog();
        char name[16];
        std::snprintf(name, sizeof name, "%08d", c.expected);
        EXPECT_TRUE(std::filesystem::exists(folder() + "/" + name));
        EXPECT_EQ(SuperLog::nextRecordNumber(), c.expected + 1);
        EXPECT_EQ(recordFiles().size(), c.present.size() + 1);
    }
}

TEST_F(SuperLogFiles, DecipheredLayoutByteTable)
{
    ConfigFile config;
    // The same value as the hexadecimal constant handed to superLogTestPhrase below, here as
    // decimal text. The three settings and the three arguments there must change together, or the
    // deciphering by hand fails.
    config.setValue("AppConfig", "SuperLogKeyNumber", IVariant("305419896"));
    config.setValue("AppConfig", "SuperLogKeyText1", IVariant("abcdefghijk"));
    config.setValue("AppConfig", "SuperLogKeyText2", IVariant("ABCDEFGHIJK"));
    SuperLog::configure(&config);
    ISuperLogRecord record;
    record.m_start = ITime(1765000000);
    record.m_info = {"Frac", "Math", -3, "90"};
    // The null entry in the middle has to keep its place: it is written as an entry of its own and
    // must come back as null between its neighbours.
    record.m_events = {makeCounted<SuperLogEvent>("Context", 28, IVariant("U.F"), 0), CountedPointer<SuperLogEvent>(),
                       makeCounted<SuperLogEvent>("Q1", 19, IVariant(7), 300)};
    record.m_scoring = true;
    const std::string path = m_dir + "/record";
    SuperLog::writeRecordFile(TWString(path), NumberedName{77, "pupil01"}, record, "s-1");

    std::ifstream in(path, std::ios::binary);
    MemStorage stored(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), false);
    // Deciphers with a phrase put together by the test support and without readRecordFile, so a
    // mistake made alike in writer and reader still shows. plain reads through stored, which
    // therefore has to be declared first.
    XStorage plain(&stored, makePassphraseCipher(superLogTestPhrase(0x12345678, "abcdefghijk", "ABCDEFGHIJK"), false));
    std::string body(static_cast<std::size_t>(plain.size()), '\0');
    plain.read(body.data(), body.size());

    const std::pair<const char*, const char*> table[] = {
        {"user oid 77", "4d"},
        {"user name", "07" "707570696c3031"},
        {"start 1765000000", "ff" "40c33369"},
        {"name", "04" "46726163"},
        {"category", "04" "4d617468"},
        {"difficulty -3", "fd"},
        {"score", "02" "3930"},
        {"three entries", "03"},
        {"present", "01"},
        {"event name", "07" "436f6e74657874"},
        {"kind 28", "1c"},
        {"seconds 0", "00"},
        {"value: string", "06" "03" "552e46"},
        {"empty entry", "00"},
        {"present", "01"},
        {"event name", "02" "5131"},
        {"kind 19", "13"},
        {"seconds 300", "fe" "2c01"},
        {"value: int 7", "04" "07"},
        {"scored", "01"},
        {"session id", "03" "732d31"},
    };
    std::string expected;
    std::size_t at = 0;
    const std::string hex = superLogHex(body);
    for (const auto& [what, bytes] : table) {
        SCOPED_TRACE(what);
        const std::string piece = std::string(bytes);
        EXPECT_EQ(hex.substr(at, piece.size()), piece);
        at += piece.size();
        expected += piece;
    }
    // Needed besides the rows, which would not notice bytes left over after the last of them.
    EXPECT_EQ(hex, expected);

    NumberedName login;
    ISuperLogRecord back;
    TWString session;
    SuperLog::readRecordFile(TWString(path), login, back, session);
    EXPECT_EQ(login, (NumberedName{77, "pupil01"}));
    EXPECT_EQ(session.std(), "s-1");
    EXPECT_EQ(back.m_start.seconds(), 1765000000);
    EXPECT_EQ(back.m_info.difficulty, -3);
    EXPECT_EQ(kindsOf(back), (std::vector<std::int32_t>{28, -1, 19}));
    EXPECT_EQ(back.m_events[2]->m_seconds, 300u);
    EXPECT_EQ(back.m_events[2]->m_value.toInt(), 7);
}

TEST_F(SuperLogFiles, NothingStoredWithoutWhatARecordNeeds)
{
    struct Case {
        const char* name;
        std::function<void(SuperLogFiles&)> arrange;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"everything there", [](SuperLogFiles&) {}, true},
        {"storing off (a sharing account)", [](SuperLogFiles&) { ISuperLog::setStoringOff(true); }, false},
        {"nobody logged in", [](SuperLogFiles& t) { t.host.loggedIn = false; }, false},
        {"empty name", [](SuperLogFiles& t) { t.host.info.name = ""; }, false},
        {"start 0", [](SuperLogFiles& t) { t.now = 0; }, false},
        {"start beyond 32 bits", [](SuperLogFiles& t) { t.now = std::int64_t(1) << 32; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISuperLog::Shutdown();
        std::filesystem::remove_all(folder());
        ISuperLog::reopenAfterShutdown();
        // A fresh host drops the changes of the case before, so its cache has to be pointed at the
        // test's directory again. arrange comes last because these resets would undo it.
        host = ScriptedSuperLogHost();
        host.cache = TWString(m_dir);
        now = 1765000000;
        c.arrange(*this);
        ISuperLog::Log("Q1", 19);
        ISuperLog::finishCurrentLog();
        EXPECT_EQ(recordFiles().size(), c.stored ? 1u : 0u);
        // Reset all the same.
        const ISuperLogRecord record = ISuperLog::instance()->currentRecord();
        // Read straight from the instance, because the static readers open a record for the
        // current activity, and that would hide whether the old one was cleared.
        EXPECT_TRUE(record.m_events.empty());
        EXPECT_TRUE(record.m_info.name.empty());
        EXPECT_EQ(record.m_start.seconds(), 0);
    }
}

// 2^32 is 4294967296, one above the greatest unsigned 32-bit value. The write fails, but
// finishCurrentLog lets no exception out: the failure goes to the log, no file stays behind, and
// the record is lost.
TEST_F(SuperLogFiles, StartBeyond32BitsIsLoggedAndLost)
{
    TWTest::LogCapture log;
    now = std::int64_t(1) << 32;
    ISuperLog::Log("Q1", 19);
    ISuperLog::finishCurrentLog();
    EXPECT_TRUE(recordFiles().empty());
    EXPECT_TRUE(log->contains("ISuperLogRecord::operator<<"));
}

// The file is written once and then read under each configuration, so whether it can be read tells
// which key is in force. A rejected setting falls back to its default, logs one error and leaves
// the file readable; an accepted different one makes it unreadable.
TEST_F(SuperLogFiles, SettingsOfAnotherFormFallBackToTheDefaults)
{
    ISuperLog::Log("Q1", 19);
    ISuperLog::finishCurrentLog();
    ASSERT_EQ(recordFiles(), std::vector<std::string>{"00000001"});
    const std::string file = folder() + "/00000001";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        std::size_t errors;
        bool readable;
    };
    // Text pieces need eleven characters: ten or twelve are refused, eleven are taken. The number
    // must fit in 32 bits, so 4294967296 fails by one, and 0x10 shows that hexadecimal is taken.
    const std::vector<Case> cases = {
        {"none", {}, 0, true},
        {"bad number", {{"SuperLogKeyNumber", "12x"}}, 1, true},
        {"number too big", {{"SuperLogKeyNumber", "4294967296"}}, 1, true},
        {"short text", {{"SuperLogKeyText1", "shortpiece"}}, 1, true},
        {"long text", {{"SuperLogKeyText2", "twelve chars"}}, 1, true},
        {"all bad", {{"SuperLogKeyNumber", "bad-number"}, {"SuperLogKeyText1", "bad-text-1"}, {"SuperLogKeyText2", "bad-text-2"}}, 3, true},
        {"other pieces", {{"SuperLogKeyText1", "otherpieces"}}, 0, false},
        {"other number", {{"SuperLogKeyNumber", "0x10"}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        ConfigFile config;
        for (const auto& [key, value] : c.settings)
            config.setValue("AppConfig", key, IVariant(value));
        SuperLog::configure(&config);
        EXPECT_EQ(log->countOf("[AppConfig] SuperLogKey"), c.errors);
        // Neither the pieces nor the phrase reach the log.
        for (const auto& [key, value] : c.settings)
            EXPECT_EQ(log->countOf(value), 0u) << key;
        NumberedName login;
        ISuperLogRecord record;
        TWString session;
        bool read = true;
        try {
            SuperLog::readRecordFile(TWString(file), login, record, session);
        } catch (const IException&) {
            read = false;
        }
        EXPECT_EQ(read, c.readable);
    }
}

TEST_F(SuperLogFiles, DamagedBodiesThrowNeverCrash)
{
    ISuperLogRecord record;
    record.m_start = ITime(1765000000);
    record.m_info = {"Frac", "Math", 1, ""};
    record.m_events = {makeCounted<SuperLogEvent>("Q1", 19, IVariant("x"), 4), CountedPointer<SuperLogEvent>()};
    MemStorage out(true);
    out.writeCompactUInt(77);
    out << TWString("pupil01");
    out << record;
    const std::size_t recordEnd = out.buffer().size();
    out << TWString("s-1");
    const std::string body = out.buffer();

    // Every cut: an error, except the one that ends right after the record (no session).
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        NumberedName login;
        ISuperLogRecord back;
        // A sentinel with two uses: after an error it must be unchanged, and after the accepted
        // cut it must have been cleared, not just left alone.
        TWString session = "untouched";
        if (cut == recordEnd) {
            SuperLog::readRecordBody(body.substr(0, cut), login, back, session);
            EXPECT_TRUE(session.empty());
            continue;
        }
        EXPECT_THROW(SuperLog::readRecordBody(body.substr(0, cut), login, back, session), IException);
        EXPECT_EQ(session.std(), "untouched");
    }
    // Overwrites one byte at a fixed offset. The offsets follow from the values given to record
    // above, so a longer name such as Fract would move the count to 27 and the flag to 28.
    struct Patch {
        const char* name;
        std::size_t at;
        char byte;
    };
    // Offsets: oid 1, name 8, start 5, name 5, category 5, difficulty 1, score 1 -> count at 26.
    const Patch patches[] = {
        {"count beyond the bytes left", 26, static_cast<char>(0xfd)},
        {"event flag 2", 27, 2},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        std::string damaged = body;
        ASSERT_LT(p.at, damaged.size());
        damaged[p.at] = p.byte;
        NumberedName login;
        ISuperLogRecord back;
        TWString session;
        EXPECT_THROW(SuperLog::readRecordBody(damaged, login, back, session), IException);
    }
}

TEST_F(SuperLogFiles, FilesThatDoNotDecipherThrow)
{
    std::filesystem::create_directories(folder());
    writeFile("superlog/empty", "");
    writeFile("superlog/noise", std::string(64, 'z'));
    ISuperLog::Log("Q1", 19);
    ISuperLog::finishCurrentLog();
    std::string good;
    {
        std::ifstream in(folder() + "/00000001", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Leaves room for both changes below: the first byte is altered and the last nine are cut off.
    ASSERT_GT(good.size(), 40u);
    // The salt: the key derived from it no longer passes the key check.
    std::string flipped = good;
    flipped[0] ^= 0x55;
    writeFile("superlog/flipped", flipped);
    writeFile("superlog/short", good.substr(0, good.size() - 9));
    // missing is never written, so a file that cannot be opened must raise the same kind of
    // exception as a damaged one.
    for (const char* name : {"empty", "noise", "flipped", "short", "missing"}) {
        SCOPED_TRACE(name);
        NumberedName login;
        ISuperLogRecord back;
        TWString session;
        EXPECT_THROW(SuperLog::readRecordFile(TWString(folder() + "/" + name), login, back, session), IException);
    }
}

} // namespace SuperLogTest

namespace SuperLogTest {

// The login's part: the log exists from the login on, and storing follows the account.
TEST_F(SuperLogFiles, SharingAccountLoginStoresNothing)
{
    const std::shared_ptr<ILoginSupervisor> login = makeSupervisorLogin();
    // The sharing case runs first so that the own account comes after storing was off and would be
    // caught by a flag left standing.
    for (bool sharing : {true, false}) {
        SCOPED_TRACE(sharing ? "sharing account" : "own account");
        ISuperLog::Shutdown();
        std::filesystem::remove_all(folder());
        ISuperLog::reopenAfterShutdown();
        login->load(77);
        ASSERT_NE(ISuperLog::instance(), nullptr);
        if (sharing)
            login->setSharingAccount();
        EXPECT_EQ(ISuperLog::storingOff(), sharing);
        ISuperLog::Log("Q1", 19);
        ISuperLog::finishCurrentLog();
        EXPECT_EQ(recordFiles().size(), sharing ? 0u : 1u);
    }
    // The next login of an own account stores again.
    login->setSharingAccount();
    // There is no Shutdown or reopening in between, so load() alone has to switch storing back on.
    login->load(78);
    EXPECT_FALSE(ISuperLog::storingOff());
}

} // namespace SuperLogTest
