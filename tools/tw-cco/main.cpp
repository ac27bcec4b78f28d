// Reads and writes the cached-object store.
//
//   tw-cco --ns HOST:PORT --cache DIR --key PUB.der [--backend file|sqlite] COMMAND
//     set TYPE WHO NAME VALUE   sets NAME to the text VALUE (a one-entry dictionary)
//                               in the object and uploads at once
//     get TYPE WHO              prints the object's names, one a line
//     upload                    works off the change journal
//
// The store lives in DIR/cache. --key is the server's public key (DER) for the
// secure requests. Every status event is printed "status TYPE WHO N". Exit 0, 1 when
// the command failed, 2 on bad usage.
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "foundation/NameAtom.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "services/CachedObjectProxy.h"
#include "services/IAdmin.h"

#include "ToolCommandLine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace TW;

namespace {

// Runs one command against the cached-object store and turns the outcome into an exit code. Main
// checks the whole command line and loads the key before it starts any service, so bad usage
// returns with nothing to tear down. After that come the name server, the network layer, the cache
// folder and the backend setting, and then the command. An IException from any of these is printed
// and sets the exit code to 1, and the same teardown runs as after a success. Status events pile
// up in the message dispatcher meanwhile and are printed in one batch near the end.
const ToolCommandLine::Usage
    kUsage("tw-cco",
           "usage: tw-cco --ns HOST:PORT --cache DIR --key PUB.der [--backend file|sqlite] COMMAND\n"
           "  set TYPE WHO NAME VALUE  sets NAME to the text VALUE in the object and uploads at once\n"
           "  get TYPE WHO             prints the object's names, one a line\n"
           "  upload                   works off the change journal\n"
           "The store lives in DIR/cache; --key is the server's public key (DER) for the secure requests.\n"
           "Exit 0; 1 when the command failed; 2 on a bad command line.\n");

// The result goes straight back from main as the exit code, so callers write "return
// ccoUsage(...)".
int ccoUsage(const char* why)
{
    return kUsage.bad(why);
}

// Parses an unsigned 32-bit id; base 0 takes decimal, 0x hex and leading-zero octal, so "0x10"
// gives 16 and "010" gives 8. On failure out keeps its old value.
bool ccoNumber(const std::string& text, std::uint32_t& out)
{
    // Without this test an empty string would pass as 0, since strtoull stops at once on the
    // terminator.
    if (text.empty())
        return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Rejects trailing characters, as in "12a". A number too big for strtoull comes back as its
    // maximum, so the range test catches that too.
    if (*end != '\0' || value > 0xFFFFFFFFull)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Takes the queued messages out of the dispatcher, so a second call prints only what was posted in
// between. Messages of another source or name are dropped.
void printStatusEvents()
{
    ThreadMessageList messages;
    ThreadMessageDispatcher::instance().takeAll(messages);
    for (const auto& message : messages) {
        if (message->source() != NameAtomTable::intern("Super") || message->name() != NameAtomTable::intern("ccoStatus"))
            continue;
        const CountedPointer<VDictionary> event = message->value().toDictionary();
        if (!event)
            continue;
        const IVariant* type = event->find("type");
        const IVariant* who = event->find("iuserOid");
        const IVariant* status = event->find("status");
        // An event lacking one of the three fields is skipped. The cast prints ids above
        // 0x7FFFFFFF as unsigned, matching what the user typed.
        if (type && who && status)
            std::cout << "status " << type->toString() << " " << static_cast<std::uint32_t>(who->toInt()) << " "
                      << status->toInt() << std::endl;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    Endpoint nameServer;
    std::string cache, keyFile, backend = "sqlite";
    std::size_t i = 0;
    // Options must come before the command: the loop ends at the first argument without "--", so a
    // VALUE may itself start with "--". An option that lacks its value falls through to the last
    // branch.
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return ccoUsage("--ns needs HOST:PORT");
        } else if (args[i] == "--cache" && i + 1 < args.size()) {
            cache = args[++i];
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--backend" && i + 1 < args.size()) {
            backend = args[++i];
        } else {
            return ccoUsage(("unexpected argument " + args[i]).c_str());
        }
    }
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (nameServer.isEmpty() || cache.empty() || keyFile.empty())
        return ccoUsage("give --ns, --cache and --key");
    const std::string command = rest.empty() ? std::string() : rest[0];
    std::uint32_t who = 0;
    // True means bad usage. The counts include the command word, and ccoNumber fills who as a side
    // effect: "get T 0x10" has three words and leaves who at 16. A missing or unknown command ends
    // in the final true.
    if (command == "set" ? rest.size() != 5 || !ccoNumber(rest[2], who)
        : command == "get" ? rest.size() != 3 || !ccoNumber(rest[2], who)
        : command == "upload" ? rest.size() != 1
                              : true)
        return ccoUsage("give set TYPE WHO NAME VALUE, get TYPE WHO or upload");
    {
        std::ifstream in(keyFile, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened and an empty one both give an empty string.
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (der.empty())
            return ccoUsage("cannot read the key");
        NetSecurity::setPublicKey(der);
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The mask sets one bit for each level value from 0 up to Warning; a top level of 2, say,
    // would give 7. Logging to stderr leaves stdout to the results.
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    int status = 0;
    try {
        NetApp::setNameServer(nameServer.host(), nameServer.port());
        NetApp::realInit();
        IAdmin::initialize(TWString(cache));
        ConfigFile config(TWString(), 0);
        config.setValue("CachedObject", "type", IVariant(backend));
        ACachedObjectProxy::initialize(&config);
        if (command == "upload") {
            ACachedObjectProxy::startUpload(true);
        } else {
            // The proxy and its data live in this block, so they are destroyed before
            // ACachedObjectProxy::deinitialize, also when an exception leaves it.
            CachedObjectProxy proxy(NumberedName{static_cast<std::int32_t>(who), "IUser"}, TWString(rest[1]));
            const CountedPointer<VDictionary> data = proxy.getData(who, false);
            if (command == "set") {
                // NAME serves twice, as the key inside the entry and as the name it is stored
                // under: "set T 5 color red" stores {color: red} under color.
                VDictionary entry;
                entry[rest[3]] = IVariant(rest[4]);
                proxy.setData(who, TWString(rest[3]), IVariant(entry));
                proxy.persistAndUpload(true);
            } else {
                for (const auto& item : *data)
                    std::cout << item.first << std::endl;
            }
        }
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-cco: %s\n", e.toString().c_str());
        status = 1;
    }
    ACachedObjectProxy::deinitialize();
    ThreadManager::Shutdown();
    // Every database closed: a clean end leaves no -wal and -shm beside them.
    SQLiteDB::shutdownAll();
    // Comes after ThreadManager::Shutdown, so events posted during the upload and the shutdown are
    // printed too.
    printStatusEvents();
    IAdmin::deinitialize();
    NetApp::shutdown();
    AppLog::clearLoggers(2, "");
    return status;
}
