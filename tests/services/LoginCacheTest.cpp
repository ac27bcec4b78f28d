// The login cache: its enciphered file, damage to it, the section operations, and
// keeping sections in step with the peer group's members.
#include "AdminFixture.h"

#include "foundation/ConfigFile.h"
#include "foundation/PasswordHash.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/Interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

class LoginCache : public AdminFixture {};
class LoginCachePeers : public AdminFixture {};

// Sections for the same user differ in SERVER_TIME alone, which is how the tests tell which of two
// sections was kept.
VDictionary userSection(const char* login, const char* domain, std::int64_t serverTime)
{
    VDictionary section;
    section["LOGIN_ID"] = login;
    section["DOMAIN"] = domain;
    section["PASSWORD"] = PasswordHash("secret", "").hash();
    section["OID"] = 1001;
    section["CLASSNAME"] = "IUser";
    section["SCHOOL_YEAR"] = 2026;
    section["SERVER_TIME"] = ITime(serverTime);
    return section;
}

// Gives -1 both for a missing section and for one without a SERVER_TIME, matching the -1 that the
// merge cases use for no local section.
std::int64_t storedTime(const TWString& section)
{
    VDictionary content;
    if (!IAdmin::readCacheEntry(section, content) || !content.find("SERVER_TIME"))
        return -1;
    return content.find("SERVER_TIME")->toTime().seconds();
}

// A member of the group inside this process: answers "LoginUpdateRequest" with its
// section when the asker's is older, as a peer would.
class SectionServant : public Interface {
public:
    // The interface name is the one peerMessage addresses and the network test unregisters; the
    // three must stay the same.
    SectionServant(const TWString& name, VDictionary section) : Interface("LocalPeer::test"), m_name(name), m_section(std::move(section)) {}
    // Reads the question and writes the answer into the same request. Another command gives false
    // with the request untouched.
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "LoginUpdateRequest")
            return false;
        std::string name;
        ITime time(0);
        *request >> name >> time;
        asked = time.seconds();
        // The question has to be read out completely before this, because the reply is written
        // into the same buffer.
        request->resetBuffer();
        // The comparison is strict: with a section of time 900, an asker at 800 gets it and an
        // asker at 900 is answered false.
        const bool newer = TWString(name) == m_name && time.seconds() < m_section.find("SERVER_TIME")->toTime().seconds();
        *request << newer;
        // The name and section follow only a true answer, so a reader must look at the flag before
        // reading on.
        if (newer)
            *request << std::string(m_name) << m_section;
        return true;
    }
    // The time sent by the last asker, or -1 while nobody has asked.
    std::int64_t asked = -1;

private:
    TWString m_name;
    VDictionary m_section;
};

// Builds a message as if it had just come from a peer: the values are written, the request is
// completed and then set back to the start of its body, ready for the handler to read.
Request peerMessage(const char* command, const Endpoint& from, const std::function<void(Request&)>& values)
{
    Request r("LocalPeer::test", command);
    values(r);
    r.finalize(true);
    r.seekToBody();
    // In these tests the handler takes this address as the sender's and checks it against the
    // member list.
    r.setDestination(from);
    return r;
}

} // namespace

TEST_F(LoginCache, SectionsAreKeptEncipheredAcrossRuns)
{
    openCache();
    IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 100));
    // Adds one value to the section written above, whose other values must stay; both are read
    // back after the reopening.
    IAdmin::writeCacheValue("alice.school", "AvatarInfo", "1 2 3");
    // Closing the cache is what the test relies on to have the file on disk before its bytes are
    // looked at.
    IAdmin::deinitialize();
    ASSERT_TRUE(std::filesystem::exists(cacheFile()));
    const std::string bytes = sh("cat " + shellQuote(cacheFile()));
    // Neither a value nor a key name may show in the raw bytes, so the names of the entries are
    // enciphered as well.
    EXPECT_EQ(bytes.find("alice"), std::string::npos);
    EXPECT_EQ(bytes.find("PASSWORD"), std::string::npos);

    VDictionary closed;
    EXPECT_FALSE(IAdmin::readCacheEntry("alice.school", closed)) << "no cache before initialize";
    // This write falls between two sessions. It must neither crash nor be kept for the next one,
    // as the check after reopening shows.
    IAdmin::writeCacheEntry("bob.school", userSection("bob", "school", 1));
    openCache();
    VDictionary read;
    ASSERT_TRUE(IAdmin::readCacheEntry("alice.school", read));
    EXPECT_EQ(read.find("LOGIN_ID")->toString(), "alice");
    EXPECT_EQ(read.find("AvatarInfo")->toString(), "1 2 3");
    EXPECT_FALSE(IAdmin::readCacheEntry("bob.school", read)) << "a write without a cache is skipped";
    EXPECT_EQ(IAdmin::clientCacheFolder(), TWString(m_dir + "/cache"));
}

TEST_F(LoginCache, AnUnreadableFileIsReplacedByAnEmptyOne)
{
    struct Damage {
        const char* name;
        std::function<void()> make;
    };
    // Each entry spoils the file in its own way, and the loop then expects the same outcome for
    // all of them: a warning, an empty cache and a working new one.
    const std::vector<Damage> damages = {
        {"random bytes",
         [this] {
             // The umask makes the file private to its owner. With wider permissions the cache
             // would be set aside for its mode, and the damaged content would not be what is
             // tested.
             sh("umask 077 && mkdir -p " + shellQuote(m_dir + "/cache") + " && head -c 100 /dev/urandom > " +
                shellQuote(cacheFile()));
         }},
        {"another pass phrase",
         [this] {
             // Leaves a well-formed cache that was written under another phrase, so the failure
             // comes from the phrase and not from broken bytes.
             IAdmin::deinitialize();
             MemoryConfigFile other;
             other.setValue("AppConfig", "LoginCachePassPhrase", IVariant("not the one"));
             IAdmin::initialize(TWString(m_dir), &other);
             IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 5));
             IAdmin::deinitialize();
         }},
        {"cut short", [this] { sh("truncate -s 20 " + shellQuote(cacheFile())); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Starts each case without a file, so that nothing left by the case before can cause the
        // warning.
        std::filesystem::remove(cacheFile());
        openCache();
        IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 5));
        IAdmin::deinitialize();
        damage.make();
        // Capturing starts after the damage is done, because making it can itself log a deletion,
        // as when the other phrase meets the first file.
        LogCapture log;
        openCache();
        EXPECT_TRUE(log->contains("Deleting " + cacheFile() + ". Caught ")) << "warning logged";
        VDictionary read;
        EXPECT_FALSE(IAdmin::readCacheEntry("alice.school", read));
        // The replacement must be usable in the same session, not just after the next start.
        IAdmin::writeCacheEntry("bob.school", userSection("bob", "school", 6));
        ASSERT_TRUE(IAdmin::readCacheEntry("bob.school", read)) << "the new cache works";
        IAdmin::deinitialize();
    }
}

// The learners' password hashes stay their owner's: one that is another user's or a
// link in its place is neither read nor written, and kept as it is; this user's own left
// open to others (by its mode or an access list) is made private at once and written anew,
// what it held unused (others may have written it); the owner's private one is used.
TEST_F(LoginCache, OneThatIsNotThisUsersAloneIsNeverRead)
{
    // The three outcomes: the content is used, the file is made private and its content dropped,
    // or the file is left exactly as it was.
    enum class Met { Used, MadePrivate, Kept };
    struct Row {
        const char* what;
        std::function<void()> make;
        Met met;
        const char* said; // the warning's words, "" when it is used
    };
    // The place the real cache is moved to in the link case.
    const std::string target = m_dir + "/kept";
    const auto chmodCache = [&](unsigned mode) {
        std::filesystem::permissions(cacheFile(), std::filesystem::perms(mode));
    };
    // Every row starts from a cache just written with mode 0600. The access list row therefore
    // shows 0640: naming a user with read access raises the list's mask to read, and the mask
    // appears in the group bits.
    std::vector<Row> rows = {
        {"group-readable", [&] { chmodCache(0640); }, Met::MadePrivate, "mode 0640, now 0600"},
        {"readable by all", [&] { chmodCache(0644); }, Met::MadePrivate, "mode 0644, now 0600"},
        {"group-writable", [&] { chmodCache(0660); }, Met::MadePrivate, "mode 0660, now 0600"},
        {"writable by others", [&] { chmodCache(0602); }, Met::MadePrivate, "mode 0602, now 0600"},
        {"an access list giving another user read",
         [&] { ASSERT_EQ(sh("setfacl -m u:65534:r " + shellQuote(cacheFile()) + "; echo $?"), "0\n"); },
         Met::MadePrivate, "mode 0640, now 0600"},
        {"a link to a private file",
         [&] {
             // The link leads to a valid cache that is private to this user, so being a link is
             // the one thing that can have it refused.
             std::filesystem::rename(cacheFile(), target);
             std::filesystem::create_symlink(target, cacheFile());
         },
         Met::Kept, "is no regular file"},
        {"the owner's alone", [&] { chmodCache(0600); }, Met::Used, ""},
    };
    // Root may read every file: ownership alone decides.
    if (::geteuid() == 0)
        rows.push_back({"another user's", [&] { ASSERT_EQ(::chown(cacheFile().c_str(), 65534, 65534), 0); },
                        Met::Kept, "is another user's"});
    // Uses lstat so that a link's own mode is returned and not its target's. If the call fails the
    // result is 01000, a mode that none of the rows sets.
    const auto modeOf = [&] {
        struct stat st{};
        return ::lstat(cacheFile().c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removing a link leaves its target in place, so the moved file needs a removal of its
        // own.
        std::filesystem::remove(cacheFile());
        std::filesystem::remove(target);
        openCache();
        IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 5));
        IAdmin::deinitialize();
        row.make();
        // Content and mode are taken after the row's change and before the cache is opened, so
        // that whatever opening and closing does shows as a difference.
        const std::string before = sh("cat " + shellQuote(cacheFile()));
        const unsigned modeBefore = modeOf();
        LogCapture log;
        openCache();
        VDictionary read;
        const bool used = IAdmin::readCacheEntry("alice.school", read);
        // Written in every row, whatever the outcome. Whether it reaches the file is what
        // separates a refused cache from a used or renewed one.
        IAdmin::writeCacheEntry("bob.school", userSection("bob", "school", 6));
        IAdmin::deinitialize();
        // Deleting is the answer to damaged content, as in the test before; a file with wrong
        // access must not end up there.
        EXPECT_FALSE(log->contains("Deleting ")) << "kept, or written anew: never deleted";
        switch (row.met) {
        case Met::Used:
            EXPECT_TRUE(used);
            // The section for bob was added in this session, so the bytes must have changed.
            EXPECT_NE(sh("cat " + shellQuote(cacheFile())), before) << "the owner's cache is written";
            break;
        case Met::MadePrivate: {
            EXPECT_FALSE(used) << "what others may have written is not read";
            EXPECT_TRUE(log->contains("The login cache '" + cacheFile() + "' could be read or written by other users (" +
                                      row.said +
                                      "): it is made private, and what it held is not used, since they could have "
                                      "written it; offline login comes back with the next login that reaches the "
                                      "server."))
                << "one line says so";
            // Under an access list the group bits are its mask: none, and the user it names reads nothing.
            EXPECT_EQ(modeOf(), modeBefore & 0700u) << "only its owner's bits left";
            // Written anew: the next open finds what this session wrote, and nothing before.
            openCache();
            // The file must hold the new session's section without the old one. Finding alice here
            // would mean that content others could have changed was carried over.
            EXPECT_FALSE(IAdmin::readCacheEntry("alice.school", read));
            EXPECT_TRUE(IAdmin::readCacheEntry("bob.school", read));
            IAdmin::deinitialize();
            break;
        }
        case Met::Kept:
            EXPECT_FALSE(used);
            EXPECT_TRUE(log->contains(std::string(row.said) + " (owner ")) << "why, with its owner and mode";
            EXPECT_TRUE(log->contains("neither read nor written, and this session has no offline login."));
            // For the link row, cat follows the link, so this shows that the target was not
            // written through it either.
            EXPECT_EQ(sh("cat " + shellQuote(cacheFile())), before) << "never written";
            EXPECT_EQ(modeOf(), modeBefore);
            break;
        }
    }
    // The link row may have left its target behind, and the loop clears it only at the start of a
    // row.
    std::filesystem::remove(target);
}

TEST_F(LoginCache, ThePassPhraseComesFromTheSettingAndIsNeverLogged)
{
    MemoryConfigFile config;
    config.setValue("AppConfig", "LoginCachePassPhrase", IVariant("site phrase 42"));
    LogCapture log;
    IAdmin::initialize(TWString(m_dir), &config);
    IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 5));
    IAdmin::deinitialize();
    // Opens the cache without the site's phrase. That the file is rejected proves that the
    // configured phrase had been used to write it.
    openCache();
    EXPECT_TRUE(log->contains("Deleting ")) << "the default phrase does not open it";
    IAdmin::deinitialize();
    // The warning from the session above would otherwise be found by the next search for
    // "Deleting".
    log->clear();
    IAdmin::initialize(TWString(m_dir), &config);
    EXPECT_FALSE(log->contains("Deleting "));
    EXPECT_FALSE(log->contains("site phrase"));
}

TEST_F(LoginCachePeers, MergeKeepsTheNewerSectionAndDropsForeignOnes)
{
    openCache();
    // The times are relative to the present because a received section is also judged by how far
    // ahead of the clock it is.
    const std::int64_t now = ITime().seconds();
    struct Case {
        const char* name;
        TWString section;
        std::int64_t local; // -1: none
        VDictionary received;
        bool taken;
    };
    // A received section is taken when it is at least as new as the local one, its login and
    // domain match the section's name, and its time is not over a day ahead; the refused one lies
    // two days ahead. A CONFIG section passes without a login.
    const std::vector<Case> cases = {
        {"no local section", "alice.school", -1, userSection("alice", "school", now - 50), true},
        {"older local section", "alice.school", now - 100, userSection("alice", "school", now - 50), true},
        {"same time replaces", "alice.school", now - 50, userSection("alice", "school", now - 50), true},
        {"newer local section stays", "alice.school", now - 10, userSection("alice", "school", now - 50), false},
        {"a section named otherwise", "alice.school", -1, userSection("mallory", "school", now - 50), false},
        {"stamped over a day ahead", "alice.school", -1, userSection("alice", "school", now + 2 * 86400), false},
        {"a domain's configuration", "CONFIG.school", -1, VDictionary{{"SERVER_TIME", ITime(now)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty dictionary overwrites what the case before left behind. It has no SERVER_TIME,
        // so storedTime gives -1 for it, the same as for no section.
        IAdmin::writeCacheEntry(c.section, c.local >= 0 ? userSection("alice", "school", c.local) : VDictionary());
        // The merge may replace the dictionary it is given, so it works on a copy and the case
        // keeps the original for the comparison.
        VDictionary received = c.received;
        EXPECT_EQ(IAdmin::mergeLoginRecord(c.section, received), c.taken);
        const std::int64_t expected =
            c.taken ? c.received.find("SERVER_TIME")->toTime().seconds() : c.local;
        EXPECT_EQ(storedTime(c.section), expected);
        // True just for the case whose local section is of now - 10: there the merge refuses the
        // received one and hands back the local one in its place.
        if (c.local > now - 50) {
            EXPECT_EQ(received.find("SERVER_TIME")->toTime().seconds(), c.local) << "the caller sees the kept one";
        }
    }
}

TEST_F(LoginCachePeers, AnswersMembersOnlyAndOnlyWithANewerSection)
{
    openCache();
    // Joining registers the two login commands with the peer group, which the next line checks in
    // their order.
    joinPeers();
    EXPECT_EQ(m_peers->callbacks, (std::vector<TWString>{"LoginUpdateRequest", "LoginUpdateNotify"}));
    // The member is listed with port 4000 while its messages below come from port 51234, so the
    // match must rest on the address alone.
    m_peers->memberList = {Endpoint("127.0.0.1", 4000)};
    IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 500));
    // A sender is the address its socket shows; a member is named by its address too.
    const Endpoint member("127.0.0.1", 51234);
    const Endpoint stranger("127.0.0.2", 4000);
    struct Case {
        const char* name;
        Endpoint from;
        std::int64_t askerTime;
        bool answered;
    };
    const Case cases[] = {
        {"older asker gets the section", member, 499, true},
        {"equal time is answered false", member, 500, false},
        {"newer asker", member, 600, false},
        {"not a member", stranger, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = peerMessage("LoginUpdateRequest", c.from,
                                [&](Request& m) { m << std::string("alice.school") << ITime(c.askerTime); });
        // The result says that the command was a login command, not that a section was given: a
        // stranger's request also returns true.
        EXPECT_TRUE(IAdmin::onPeerDispatchCallback(r));
        // The request now holds the reply. It has to be completed and set back to its body before
        // the values can be read.
        r.finalize(false);
        r.seekToBody();
        // Starts as true so that a reply without a readable flag fails the cases that expect
        // false.
        bool newer = true;
        r >> newer;
        EXPECT_EQ(newer, c.answered);
        if (c.answered) {
            std::string name;
            VDictionary section;
            r >> name >> section;
            EXPECT_EQ(name, "alice.school");
            EXPECT_EQ(section.find("SERVER_TIME")->toTime().seconds(), 500);
        }
    }

    struct Notify {
        const char* name;
        Endpoint from;
        bool merged;
    };
    // The stranger comes first: its section of time 700 must leave the stored 500 alone. After the
    // member's turn the two could no longer be told apart.
    const Notify notifies[] = {{"from a stranger: ignored", stranger, false}, {"from a member: merged", member, true}};
    for (const Notify& n : notifies) {
        SCOPED_TRACE(n.name);
        Request r = peerMessage("LoginUpdateNotify", n.from, [](Request& m) {
            m << std::string("alice.school") << userSection("alice", "school", 700);
        });
        EXPECT_TRUE(IAdmin::onPeerDispatchCallback(r));
        EXPECT_EQ(storedTime("alice.school"), n.merged ? 700 : 500);
    }
    Request other = peerMessage("ProjectUpdateNotify", member, [](Request&) {});
    // False tells the caller that the command is not handled here.
    EXPECT_FALSE(IAdmin::onPeerDispatchCallback(other)) << "not a login command";
}

TEST_F(LoginCachePeers, RequestsANewerSectionFromEveryMemberOverTheNetwork)
{
    NetApp::setNameServer("127.0.0.1", 9);
    ASSERT_TRUE(NetApp::realInit());
    // The servant's section is of time 900 and the local one below of 800, so the first request
    // must bring the newer one over.
    auto servant = makeCounted<SectionServant>("alice.school", userSection("alice", "school", 900));
    ConnectionManager::registerInterface(servant);
    ISocket socket;
    Endpoint bound;
    // Port 0 lets the system choose a free port, and getLocalEndpoint then tells which one, so
    // that it can be listed as the member's address.
    ASSERT_TRUE(socket.create(ISocket::KindTcp, false) && socket.bind(Endpoint("127.0.0.1", 0)) &&
                socket.listen(-1) && socket.getLocalEndpoint(bound));
    NetApp::connMgr().addListener(bound, socket, "member", false, true, nullptr);

    openCache();
    joinPeers();
    m_peers->memberList = {bound};
    IAdmin::writeCacheEntry("alice.school", userSection("alice", "school", 800));
    // The stored section is checked right after this without waiting, so the call has to ask the
    // members and merge their answers before it returns.
    IAdmin::requestLoginUpdate("alice.school");
    EXPECT_EQ(servant->asked, 800) << "the local time went with the request";
    EXPECT_EQ(storedTime("alice.school"), 900) << "the member's newer section was merged";

    // Now both sides are at 900. The servant is asked again with the new time, answers false, and
    // the section stays as it is.
    IAdmin::requestLoginUpdate("alice.school");
    EXPECT_EQ(servant->asked, 900);
    EXPECT_EQ(storedTime("alice.school"), 900);

    IAdmin::notifyLoginUpdate("alice.school");
    IAdmin::notifyLoginUpdate("nobody.school");
    // Two calls but one message. It must be an ASSERT because the next line takes the first
    // element.
    ASSERT_EQ(m_peers->notifiedCount(), 1u) << "only an existing section is sent";
    Request& sent = m_peers->notified.front();
    sent.finalize(false);
    sent.seekToBody();
    std::string name;
    VDictionary section;
    // The name comes before the section, the same order in which the handler reads a
    // LoginUpdateNotify.
    sent >> name >> section;
    EXPECT_EQ(sent.commandName(), "LoginUpdateNotify");
    EXPECT_EQ(name, "alice.school");
    EXPECT_EQ(section.find("SERVER_TIME")->toTime().seconds(), 900);
    // Registration belongs to the process and not to this fixture, so the servant is taken out
    // again before other tests use the same name.
    ConnectionManager::unregisterInterface("LocalPeer::test");
}
