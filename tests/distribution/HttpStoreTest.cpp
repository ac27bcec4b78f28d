// The HTTP store against real web servers on loopback: busybox httpd (Range honoured),
// http_files.py (Range honoured or ignored, bodies without a length, a stalled body,
// https with a CA made by openssl) and http_proxy.py checking Proxy-Authorization.
// Files go into a file-system store in a temporary folder.
#include "DownloadSupport.h"

#include "assets/AssetGroup.h"
#include "distribution/ASHttp.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ConfigFile.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/NameService.h"
#include "support/PythonPeer.h"
#include "support/Run.h"
#include "support/TestCertificates.h"
#include "support/TestLog.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>

// posix_spawnp takes the environment as an argument, and POSIX leaves the declaration of environ
// to the program that uses it.
extern char** environ;

using namespace TW;
using namespace DownloadTest;

namespace {

namespace fs = std::filesystem;

const std::string kHttpPeers = std::string(TW_TEST_SOURCE_DIR) + "/../peers";

// busybox httpd over a folder, on a port found free, under timeout (its lifetime);
// stopped at the end.
class Busybox {
public:
    // Returns only when the server takes connections, so a test may send its first request at
    // once. A server that cannot be started or does not listen throws, which fails the test before
    // any download is tried.
    explicit Busybox(const std::string& root)
    {
        m_port = freeLoopbackPort();
        // If the test dies without stopping it, timeout kills the server after 120 seconds. With
        // -f busybox stays in the foreground as timeout's child; a server that detached itself
        // would be out of its reach.
        std::vector<std::string> args = {"timeout", "-s", "KILL", "120", "busybox", "httpd", "-f", "-p",
                                         "127.0.0.1:" + std::to_string(m_port), "-h", root};
        // The spawn call wants writable char pointers ended by a null. They point into the strings
        // of args, which must therefore stay unchanged until the call returns.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start busybox");
        // Listening once a connection is taken.
        const bool up = waitFor([&] { return acceptsConnections(static_cast<std::uint16_t>(m_port)); });
        if (!up) {
            // The destructor does not run for an object whose constructor throws, so the started
            // process has to be ended here.
            stop();
            throw std::runtime_error("busybox httpd did not listen");
        }
    }
    ~Busybox() { stop(); }
    Busybox(const Busybox&) = delete;
    Busybox& operator=(const Busybox&) = delete;
    int port() const { return m_port; }

private:
    void stop()
    {
        // timeout passes TERM on to busybox (a KILL would leave busybox running).
        ::kill(m_pid, SIGTERM);
        // Waiting for the process after the signal reaps it, so that no zombie is left and timeout
        // has ended when stop() returns.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // stop() must not run while this is -1, since kill would then signal every process it may
    // reach. It cannot: a failed spawn throws out of the constructor before stop() is called, and
    // then there is no destructor call either.
    pid_t m_pid = -1;
    int m_port = 0;
};

// The network layer's proxy and CA settings for the scope.
class HttpSettingsScope {
public:
    // Both settings are static in NetApp and hold for the whole process, so the scope has to be
    // opened before the fetch it is meant for.
    HttpSettingsScope(const ProxySettings& proxy, const TWString& caFile)
    {
        NetApp::setProxySettings(proxy);
        TunnelSettings tunnel;
        tunnel.caFile = caFile;
        NetApp::setTunnelSettings(tunnel);
    }
    // Puts back default settings, not those found at the start; an inner scope would therefore
    // also end the effect of an outer one.
    ~HttpSettingsScope()
    {
        NetApp::setProxySettings(ProxySettings());
        NetApp::setTunnelSettings(TunnelSettings());
    }
    HttpSettingsScope(const HttpSettingsScope&) = delete;
    HttpSettingsScope& operator=(const HttpSettingsScope&) = delete;
};

// The served folder (www/c/<name>/<version>.ver) and the local store.
struct HttpFixture {
    // The local store is rooted at got, beside the served www, so that a downloaded file is never
    // mistaken for its source.
    HttpFixture()
        : folder("tw-http-"), local(makeCounted<ASFileSystem>(TWString(folder / "got"), 100))
    {
        fs::create_directories(folder / "www/c");
    }
    // A worker still busy with a file of an aborted download ends before the folder goes.
    ~HttpFixture() { ThreadManager::getPolicy("ASHttp")->waitUntilIdle(30); }
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    // Writes one version where the store's URL will point: Main\x#y.txt at version 1 becomes
    // www/c/Main/x|y.txt/1.ver. Versions of the same name lie side by side in one folder.
    void serve(const std::string& name, std::int32_t version, const std::string& bytes)
    {
        // As the HTTP store asks for it: folders by '/', '#' as '|'.
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::replace(path.begin(), path.end(), '#', '|');
        const fs::path file = fs::path(folder / "www/c") / path / (std::to_string(version) + ".ver");
        fs::create_directories(file.parent_path());
        TWTest::writeAll(file, bytes);
    }

    // A new HTTP store for each call, over the one local store of the fixture. The /c added here
    // matches the folder that serve() writes under.
    CountedPointer<ASHttp> store(const std::string& base) const
    {
        return makeCounted<ASHttp>(CountedPointer<LocalStore>(local), TWString(base + "/c"));
    }

    // Runs the pre-load; the names still listed.
    std::vector<std::string> fetch(const std::string& base, const std::vector<FileRef>& refs, bool validate = false)
    {
        // What was fetched leaves the group during the pre-load, so the names returned, as
        // name:version, are those that failed or were not reached. An empty result means that
        // everything arrived.
        const CountedPointer<ASHttp> http = store(base);
        auto group = makeCounted<AssetGroup>();
        group->addFiles(refs);
        group->setValidate(validate);
        http->preLoad(*group);
        std::vector<std::string> left;
        for (const FileRef& ref : group->files())
            left.push_back(ref.name + ":" + std::to_string(ref.version));
        return left;
    }

    std::string content(const TWString& name) { return storedContent(*local, name); }

    void partial(const TWString& name, std::int32_t revision, std::int32_t size, const std::string& bytes)
    {
        writePartial(*local, name, revision, size, bytes);
    }

    // One line for each request a Python peer logged: path, Range and cache header, with - for a
    // header not sent, as in "/c/a.irt/3.ver - no-cache". Without a log file the result is empty,
    // which tests read as no request made.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        std::ifstream in(folder / "requests.log");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    std::string origin(const TWTest::PythonPeer& peer, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.port());
    }

    // The log named here is the one requests() reads. Peers started from the same fixture share
    // it, so their lines come together in one list.
    std::vector<std::string> peerArgs(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"--root", folder / "www", "--log", folder / "requests.log"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Declared before local, because members are built in this order and destroyed in reverse: the
    // folder exists before the store is rooted in it and goes after the fixture's hold on the
    // store.
    TWTest::TempFolder folder;
    CountedPointer<ASFileSystem> local;
};

using Names = std::vector<std::string>;

const std::string kBig = randomBytes(300000, 21);

} // namespace

TEST(HttpStore, MakeUrlUnderTheBasePath)
{
    struct Case {
        const char* url;
        const char* name;
        std::int32_t version;
        const char* expected;
    };
    // A slash at the end of the base makes no difference, and escapes in it are decoded, so
    // my%20files gives "my files". The version is printed as unsigned 32-bit, which turns -1 into
    // 4294967295. The # is still in place here; it is replaced only in the request.
    const Case cases[] = {
        {"http://127.0.0.1/c", "Main\\a.irt", 7, "/c/Main/a.irt/7.ver"},
        {"http://127.0.0.1/c/", "Main\\a.irt", 7, "/c/Main/a.irt/7.ver"},
        {"http://127.0.0.1", "a.irt", 1, "/a.irt/1.ver"},
        {"http://127.0.0.1/my%20files", "x#y.txt", -1, "/my files/x#y.txt/4294967295.ver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // No local store is needed, as only the making of the path is tested.
        const ASHttp http(nullptr, c.url);
        EXPECT_EQ(http.makeUrl(FileRef(c.name, c.version)), c.expected);
    }
}

TEST(HttpStore, SetUrlSplitsTheBaseUrl)
{
    struct Case {
        const char* url;
        const char* host;
        std::uint16_t port;
        const char* path;
        bool secure;
    };
    // The rows run in order on one store. A text that is no URL, or has a scheme other than http
    // and https, changes nothing, so the last two rows expect the values of the third. Without a
    // port the scheme decides, 80 or 443, and a slash at the end of the path is dropped.
    const Case cases[] = {
        {"http://127.0.0.1:8080/c", "127.0.0.1", 8080, "/c", false},
        {"https://download.example/base/", "download.example", 443, "/base", true},
        {"http://download.example", "download.example", 80, "", false},
        {"not a url at all", "download.example", 80, "", false},
        {"ftp://elsewhere.example/x", "download.example", 80, "", false},
    };
    ASHttp http(nullptr, "http://first.example/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        http.setUrl(c.url);
        EXPECT_EQ(http.host(), c.host);
        EXPECT_EQ(http.port(), c.port);
        EXPECT_EQ(http.path(), c.path);
        EXPECT_EQ(http.secure(), c.secure);
    }
}

TEST(HttpStore, ANotFoundAmongGoodFiles)
{
    HttpFixture f;
    f.serve("Main\\a.irt", 2, kBig);
    f.serve("Main\\b.txt", 2, "hi\n");
    f.serve("Main\\x#y.txt", 1, "hash");
    const Busybox busybox(f.folder / "www");
    const TWTest::PythonPeer python(kHttpPeers, "http_files.py", f.peerArgs());
    const TWTest::PythonPeer unsized(kHttpPeers, "http_files.py", f.peerArgs({"--no-length"}));
    struct Case {
        const char* server;
        std::string origin;
    };
    const Case cases[] = {
        {"busybox", "http://127.0.0.1:" + std::to_string(busybox.port())},
        {"python", f.origin(python)},
        {"python without lengths", f.origin(unsized)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // Removes what the previous server delivered, so that this one has to bring the files
        // itself.
        for (const char* name : {"Main\\a.irt", "Main\\b.txt", "Main\\x#y.txt"})
            f.local->remove(FileRef(name, 0));
        // Made anew for each server, so that the 404 line looked for below belongs to this round.
        TWTest::LogCapture log;
        EXPECT_EQ(f.fetch(c.origin, {{"Main\\a.irt", 2, 0}, {"Main\\missing.txt", 2, 0}, {"Main\\b.txt", 2, 0},
                                     {"Main\\x#y.txt", 1, 0}}),
                  Names{"Main\\missing.txt:2"});
        EXPECT_EQ(f.content("Main\\a.irt"), kBig);
        EXPECT_EQ(f.content("Main\\x#y.txt"), "hash");
        EXPECT_TRUE(log->contains("Not Found, HTTP STATUS = 404, for /c/Main/missing.txt/2.ver"));
    }
    // '#' travels as '|'.
    const Names asked = f.requests();
    // Only the Python peers write this log. The two dashes show that neither a Range nor a cache
    // header was sent for a file of which nothing was present.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/c/Main/x|y.txt/1.ver - -"), asked.end());
}

TEST(HttpStore, AnEmptyOrOversizedResponseFailsTheFile)
{
    HttpFixture f;
    f.serve("Main\\e.txt", 2, "");
    f.serve("Main\\huge.bin", 2, kBig);
    f.serve("Main\\b.txt", 2, "hi\n");
    // The sized round has to come first. It leaves huge.bin unfetched, so the round without
    // lengths, where the same file arrives whole, starts without it. The empty file fails in both.
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with a length" : "without");
        const TWTest::PythonPeer peer(kHttpPeers, "http_files.py",
                                      f.peerArgs(sized ? Names{"--huge", "huge"} : Names{"--no-length"}));
        // Removed so that b.txt has to arrive in each round: the failure of its neighbours must
        // not hold it back.
        f.local->remove(FileRef("Main\\b.txt", 0));
        const Names left = f.fetch(f.origin(peer), {{"Main\\e.txt", 2, 0}, {"Main\\b.txt", 2, 0}, {"Main\\huge.bin", 2, 0}});
        EXPECT_EQ(left, sized ? (Names{"Main\\e.txt:2", "Main\\huge.bin:2"}) : (Names{"Main\\e.txt:2"}));
        EXPECT_EQ(f.content("Main\\b.txt"), "hi\n");
        // An empty answer must not leave an empty file behind in the local store.
        EXPECT_EQ(f.content("Main\\e.txt"), "(absent)");
    }
}

TEST(HttpStore, DirectWithItsOwnAgentWhateverTheEnvironmentSays)
{
    HttpFixture f;
    f.serve("b.txt", 1, "hi\n");
    const std::string agents = f.folder / "agents.log";
    const TWTest::PythonPeer peer(kHttpPeers, "http_files.py", f.peerArgs({"--agents", agents}));
    // A proxy the environment names, where nothing listens.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    // These variables hold for the whole process, so they are unset as soon as the pre-load has
    // returned and before any expectation is checked. The peer was started earlier and does not
    // inherit them.
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"})
        ::setenv(variable, nowhere.c_str(), 1);
    const Names left = f.fetch(f.origin(peer), {{"b.txt", 1, 0}});
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"})
        ::unsetenv(variable);
    EXPECT_TRUE(left.empty());
    // The whole log is compared, so a second line or another agent would fail the test.
    EXPECT_EQ(TWTest::readAll(agents), "tarnwick (Linux)\n");
}

TEST(HttpStore, TwoVersionsOfANameAskOnlyTheHigher)
{
    HttpFixture f;
    f.serve("a.irt", 3, "three");
    const TWTest::PythonPeer peer(kHttpPeers, "http_files.py", f.peerArgs());
    // Validation is on, which shows as no-cache in the log. Storing version 3 settles the entries
    // for 1 and 2 as well, so all three leave the group after a single request.
    EXPECT_TRUE(f.fetch(f.origin(peer), {{"a.irt", 1, 0}, {"a.irt", 3, 0}, {"a.irt", 2, 0}}, true).empty());
    EXPECT_EQ(f.requests(), Names{"/c/a.irt/3.ver - no-cache"});
    EXPECT_EQ(f.content("a.irt"), "three");
}

TEST(HttpStore, HttpsWithTheCertificateChecked)
{
    const TWTest::TestCertificates right("IP:127.0.0.1,DNS:localhost");
    const TWTest::TestCertificates other("DNS:elsewhere.example");
    struct Case {
        const char* what;
        // A reference, so the certificates have to be declared before the table and outlive it.
        const TWTest::TestCertificates& served;
        std::string caFile;
        bool fetched;
    };
    // A fetch needs both an authority that is accepted and a certificate for 127.0.0.1. The second
    // row gives the right authority but a certificate for another host; the third names no CA
    // file, so the test's own authority is unknown; the fourth names the wrong one.
    const Case cases[] = {
        {"trusted", right, right.ca(), true},
        {"another host's certificate", other, other.ca(), false},
        {"an authority the system does not know", right, "", false},
        {"another authority", right, other.ca(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpFixture f;
        f.serve("Main\\b.txt", 2, "hi\n");
        f.serve("Main\\c.txt", 2, "see\n");
        const TWTest::PythonPeer peer(kHttpPeers, "http_files.py", f.peerArgs({"--cert", c.served.server()}));
        // Opened inside the loop, so that the CA file of one row does not carry over into the
        // next.
        const HttpSettingsScope settings(ProxySettings(), c.caFile);
        const Names left = f.fetch(f.origin(peer, "https"), {{"Main\\b.txt", 2, 0}, {"Main\\c.txt", 2, 0}});
        EXPECT_EQ(left.empty(), c.fetched);
        EXPECT_EQ(f.content("Main\\b.txt"), c.fetched ? "hi\n" : "(absent)");
        // Nothing reached the server's handler without a handshake.
        EXPECT_EQ(f.requests().empty(), !c.fetched);
    }
}

TEST(HttpStore, ThroughAManualProxyWithItsCredentials)
{
    HttpFixture f;
    f.serve("Main\\b.txt", 2, "hi\n");
    const TWTest::PythonPeer server(kHttpPeers, "http_files.py", f.peerArgs());
    const std::string proxyLog = f.folder / "proxy.log";
    const TWTest::PythonPeer proxy(kHttpPeers, "http_proxy.py",
                                   {"--user", "learner", "--password", "s3cret", "--log", proxyLog});
    struct Case {
        const char* password;
        bool fetched;
        const char* verdict;
    };
    for (const Case c : {Case{"s3cret", true, "ok"}, Case{"wrong", false, "refused"}}) {
        SCOPED_TRACE(c.password);
        // The log is compared whole below, so the lines of the previous round must be gone.
        std::filesystem::remove(proxyLog);
        f.local->remove(FileRef("Main\\b.txt", 0));
        ProxySettings settings;
        settings.manual = true;
        settings.useSystemSettings = false;
        settings.host = "127.0.0.1";
        settings.port = proxy.port();
        settings.userName = "learner";
        settings.password = c.password;
        const HttpSettingsScope scope(settings, "");
        TWTest::LogCapture log;
        EXPECT_EQ(f.fetch(f.origin(server), {{"Main\\b.txt", 2, 0}}).empty(), c.fetched);
        // A proxy gets the full URL in the request line, where a server gets only the path.
        // Exactly one line is expected in both rounds, so refused credentials are not tried a
        // second time.
        EXPECT_EQ(TWTest::readAll(proxyLog), std::string(c.verdict) + " GET " + f.origin(server) +
                                                 "/c/Main/b.txt/2.ver HTTP/1.1\n");
        if (!c.fetched) {
            EXPECT_TRUE(log->contains("HTTP STATUS = 407, for /c/Main/b.txt/2.ver"));
        }
    }
}

TEST(HttpStore, AMissingServerEndsTheDownloadAtOnce)
{
    HttpFixture f;
    TWTest::LogCapture log;
    // The port was found free, so the connection is refused and no file can arrive.
    const Names left = f.fetch("http://127.0.0.1:" + std::to_string(freeLoopbackPort()),
                               {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}, {"d", 1, 0}});
    EXPECT_EQ(left.size(), 4u);
    // The text stops at /c/ because the test does not depend on which of the four files was asked
    // for first.
    EXPECT_TRUE(log->contains("No response for /c/"));
}

TEST(HttpStore, AnInterruptReturnsThePreLoad)
{
    HttpFixture f;
    f.serve("a-slow.bin", 1, kBig);
    f.serve("b.txt", 1, "hi\n");
    const TWTest::PythonPeer peer(kHttpPeers, "http_files.py", f.peerArgs({"--stall", "slow"}), 60);
    // The store and group are made here rather than by fetch(), since the test needs both while
    // the pre-load runs in another thread.
    const CountedPointer<ASHttp> http = f.store(f.origin(peer));
    auto group = makeCounted<AssetGroup>();
    group->addFiles({{"a-slow.bin", 1, 0}, {"b.txt", 1, 0}});
    // One worker, so that the stalled file (the first by name) holds the rest back.
    http->setParallelRequests(1);
    // Set once the pre-load has returned. A future can be waited for with a time limit, which
    // joining a std::thread does not offer.
    std::promise<void> returned;
    std::thread loader([&] {
        http->preLoad(*group);
        returned.set_value();
    });
    // The interrupt has to meet a transfer under way. The first logged request shows that the
    // worker has reached the server with the stalled file.
    ASSERT_TRUE(waitFor([&] { return !f.requests().empty(); }));
    group->interrupt();
    auto done = returned.get_future();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    loader.join();
    // Neither file may count as fetched: the first was cut off and the second was still waiting
    // behind it.
    EXPECT_EQ(group->files().size(), 2u);
    // Two is the count a store has when its section names none, as BuiltFromItsSection expects.
    http->setParallelRequests(2);
}

TEST(HttpStore, BuiltFromItsSection)
{
    const RemoteStoreBuilders builders;
    TWTest::TempFolder folder("tw-http-");
    // The first label of this host, ns1, is what ends the URLs that the store makes up for itself.
    NetApp::setNameServer("ns1.school.example", 12500);
    struct Case {
        std::string section;
        const char* url;
        std::int32_t parallel;
    };
    // A url in the section is taken as it stands, without ns1. Otherwise the base comes from
    // HttpStoreBaseURL or a default, with the scheme's port written out and ns1 appended. The last
    // row leaves the type out as well, so defaultNetType decides it.
    const Case cases[] = {
        {"type=http\nurl=http://127.0.0.1:81/c\nparallelRequests=3\n", "http://127.0.0.1:81/c", 3},
        {"type=http\n", "https://download.tarnwick.com:443/ns1", 2},
        {"type=http\n[AppConfig]\nHttpStoreBaseURL=http://mirror.example/files\n", "http://mirror.example:80/files/ns1", 2},
        // The network store's default type.
        {"[AppConfig]\ndefaultNetType=http\n", "https://download.tarnwick.com:443/ns1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // A row may open an [AppConfig] section of its own, so its text stands between the two
        // fixed headers: lines before that section belong to netStore, and [localStore] closes
        // whatever the row has opened.
        TWTest::writeAll(folder / "c.ini", "[netStore]\n" + c.section + "[localStore]\ntype=fs\npath=" + folder / "fs" + "\n");
        ConfigFile config{TWString(folder / "c.ini"), 0};
        const CountedPointer<StoreBackend> store = AssetStore::createStore("netStore", &config);
        // The pointer borrows from store and is valid only while that is held. The cast also shows
        // which type of store was built.
        auto* http = dynamic_cast<ASHttp*>(store.get());
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->url(), c.url);
        EXPECT_EQ(http->parallelRequests(), c.parallel);
        // Drops the stores made from this row's configuration, so that the next row is built from
        // its own.
        AssetStore::deinitialize();
    }
    // The name server and the worker threads belong to the process, not to this test. One row
    // asked for three parallel requests, so the thread counts are set back too.
    NetApp::setNameServer("localhost", NameService::DefaultPort);
    const auto policy = ThreadManager::getPolicy("ASHttp");
    if (auto* pool = dynamic_cast<PoolThreadPolicy*>(policy.get()))
        pool->setThreadCounts(0, 2);
}

// ---------------------------------------------------------------------------------
// Resumed downloads

TEST(HttpResume, APartlyPresentFileResumesWhereItsBytesEnd)
{
    // 4000 random bytes on the server against 1000 times x in the local store: the content
    // afterwards shows which of the first 1000 bytes were kept and which were written again.
    const std::string source = randomBytes(4000, 5);
    const std::string ours(1000, 'x');
    struct Case {
        const char* server;
        bool honoursRange;
    };
    for (const Case c : {Case{"busybox", true}, Case{"python", true}, Case{"python ignoring Range", false}}) {
        SCOPED_TRACE(c.server);
        HttpFixture f;
        f.serve("Main\\a.irt", 2, source);
        f.partial("Main\\a.irt", 2, 4000, ours);
        // Each round starts just one of the two servers, and the pointers keep it running until
        // the round ends.
        std::unique_ptr<Busybox> busybox;
        std::unique_ptr<TWTest::PythonPeer> python;
        std::string origin;
        if (std::string(c.server) == "busybox") {
            busybox = std::make_unique<Busybox>(f.folder / "www");
            origin = "http://127.0.0.1:" + std::to_string(busybox->port());
        } else {
            python = std::make_unique<TWTest::PythonPeer>(
                kHttpPeers, "http_files.py", f.peerArgs(c.honoursRange ? Names{} : Names{"--ignore-range"}));
            origin = f.origin(*python);
        }
        // The recorded offset is a guess; the bytes present decide.
        EXPECT_TRUE(f.fetch(origin, {{"Main\\a.irt", 2, 300}}).empty());
        // Our own first bytes stay when the server sends the rest; a whole answer rewrites them.
        EXPECT_EQ(f.content("Main\\a.irt"), c.honoursRange ? ours + source.substr(1000) : source);
        // busybox writes no such log. The range starts at 1000, the bytes present, not at the 300
        // in the group's entry. The peer that ignores ranges is sent the same header, so the
        // difference lies only in its answer.
        if (python) {
            EXPECT_EQ(f.requests(), Names{"/c/Main/a.irt/2.ver bytes=1000- -"});
        }
    }
}
