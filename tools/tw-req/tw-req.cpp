// tw-req [--timeout S] [--one-way] [--udp|--broadcast] HOST:PORT INTERFACE COMMAND [ARG...]
// Arguments are typed: s:string l:long q:longlong h:short c:char b:bool d:double
// x:hex blob e:HOST:PORT endpoint. Prints the reply's values one a line as
// "TYPE:VALUE"; a reply's exception as "exception CODE: TEXT" (exit 1); a network
// failure as its text (exit 3); a reply it cannot read, naming the value (exit 4); a bad
// command line exits 2. Datagrams (--udp, --broadcast) get no reply.
// tw-req [--timeout S] [--one-way] --ns HOST:PORT SERVICE COMMAND [ARG...] finds a
// server of the service through that name server and calls it as a service client.
// --secure sends the request enciphered, negotiating a session key first under the
// server key --key FILE.der (DER SubjectPublicKeyInfo). --send-proxy always
// --send-proxy-uri URI [--ca FILE] sends it through the web-service tunnel instead
// (no HOST:PORT then). --reply TYPE,... reads the reply as those types (the argument
// letters, vT a vector of T, a any value that carries its type): a typed collection (a
// vector of shorts, longs, chars or endpoints) carries its elements without their tags, so
// it cannot be read without them; without --reply a reply that reads in more than one way
// is not printed (exit 4). --reading-steps N bounds the search for those ways.
#include "foundation/IException.h"
#include "net/Connection.h"
#include "net/DataGram.h"
#include "net/IClient.h"
#include "net/Message.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "wire/ReplyReadings.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include "ToolCommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace TW;

namespace {

// A request that failed on the way (no connection, no reply, a refused negotiation).
constexpr int kNetworkFailure = 3;
// A reply whose values could not be read (without --reply, or not of its types).
constexpr int kUnreadReply = 4;

const ToolCommandLine::Usage
    kUsage("tw-req",
           "usage: tw-req [--timeout S] [--one-way] [--udp|--broadcast] HOST:PORT INTERFACE COMMAND [ARG...]\n"
           "       tw-req [--timeout S] [--one-way] --ns HOST:PORT SERVICE COMMAND [ARG...]\n"
           "       tw-req [--secure [--key FILE.der]] ... (either form above, or the tunnel's)\n"
           "       tw-req [--timeout S] [--one-way] --send-proxy always --send-proxy-uri URI [--ca FILE]\n"
           "              INTERFACE COMMAND [ARG...]\n"
           "       tw-req --reply TYPE[,TYPE...] ... (any form above)\n"
           "       tw-req --reading-steps N ... (any form above)\n"
           "       ARG: s:TEXT l:LONG q:LONGLONG h:SHORT c:CHAR b:0|1 d:DOUBLE x:HEX e:HOST:PORT\n"
           "  Sends one request and prints the reply's values one a line as \"TYPE:VALUE\", a reply's exception\n"
           "  as \"exception CODE: TEXT\". --udp sends it as a datagram, --broadcast to every interface (no reply);\n"
           "  --ns finds a server of SERVICE through that name server; --secure enciphers it under the server key\n"
           "  FILE.der; --send-proxy always sends it through the web-service tunnel at URI.\n"
           "  --reply reads the reply as those types: the letters of ARG, vT a vector of T (vve: of vectors of\n"
           "  endpoints), a any value that carries its type (va: a vector of them). A vector of shorts, longs,\n"
           "  chars or endpoints carries its elements without their types and needs it: NameServer's\n"
           "  GetServerList answers --reply ve,vs, LocateServer --reply s,h. Without --reply a reply that reads\n"
           "  in more than one way (a vector, nested up to 64 deep, that may be one of those) is not printed;\n"
           "  --reading-steps bounds the work of telling the ways apart (default 32 a byte of the reply and\n"
           "  1048576 more).\n"
           "Exit 0; 1 for a reply's exception; 2 on a bad command line; 3 when the network failed; 4 when the\n"
           "reply could not be read (a typed vector without --reply, values not of its types, or a reply that\n"
           "reads in more than one way).\n");

int usage(const std::string& problem)
{
    return kUsage.bad(problem);
}

bool parseInteger(const std::string& text, long long low, long long high, long long& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

bool parseHex(const std::string& hex, Blob& out)
{
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ')
            return false;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool appendArgument(Request& request, const std::string& arg)
{
    if (arg.size() < 2 || arg[1] != ':')
        return false;
    const std::string text = arg.substr(2);
    long long n = 0;
    switch (arg[0]) {
    case 's':
        request << text;
        return true;
    case 'l':
        if (!parseInteger(text, INT32_MIN, UINT32_MAX, n))
            return false;
        request << static_cast<std::int32_t>(n);
        return true;
    case 'q':
        if (!parseInteger(text, INT64_MIN, INT64_MAX, n))
            return false;
        request << n;
        return true;
    case 'h':
        if (!parseInteger(text, INT16_MIN, UINT16_MAX, n))
            return false;
        request << static_cast<short>(n);
        return true;
    case 'c':
        if (text.size() == 1) {
            request << text[0];
            return true;
        }
        if (!parseInteger(text, INT8_MIN, UINT8_MAX, n))
            return false;
        request << static_cast<char>(n);
        return true;
    case 'b':
        if (text != "0" && text != "1" && text != "true" && text != "false")
            return false;
        request << (text == "1" || text == "true");
        return true;
    case 'd': {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0')
            return false;
        request << d;
        return true;
    }
    case 'x': {
        Blob blob;
        if (!parseHex(text, blob))
            return false;
        request << blob;
        return true;
    }
    case 'e': {
        Endpoint endpoint;
        if (!Endpoint::fromText(text, endpoint))
            return false;
        request << endpoint;
        return true;
    }
    default:
        return false;
    }
}

// A letter of ARG or a, after at most Request::MaxNesting v's.
bool validReplyType(const std::string& type)
{
    const std::size_t vectors = type.find_first_not_of('v');
    return vectors != std::string::npos && vectors <= std::size_t(Request::MaxNesting) && type.size() == vectors + 1 &&
        std::string_view("slqhcbdxea").find(type[vectors]) != std::string_view::npos;
}

// One reply value of the type, as the printer without types writes it.
TWString typedValue(Request& request, const std::string& type, bool inVector = false)
{
    switch (type[0]) {
    case 'v': {
        const std::uint32_t count = request.readVectorHeader();
        // The elements' level ends with the vector, however its reading ends.
        struct VectorEnd {
            Request& request;
            ~VectorEnd() { request.endVector(); }
        } end{request};
        TWString out = formatString(32, "vector(%u) [", count);
        for (std::uint32_t k = 0; k < count; ++k)
            out += (k ? ", " : "") + typedValue(request, type.substr(1), true);
        return out + "]";
    }
    case 'a': {
        // A value that carries its type; in a vector read as one of any values.
        if (!inVector)
            return briefValue(request);
        IVariant v;
        request >> v;
        return describeValue(v);
    }
    case 's': {
        TWString v;
        request >> v;
        return "string:" + escapedText(v);
    }
    case 'l': {
        std::int32_t v = 0;
        request >> v;
        return formatString(32, "long:%d", v);
    }
    case 'q': {
        long long v = 0;
        request >> v;
        return formatString(48, "longlong:%lld", v);
    }
    case 'h': {
        short v = 0;
        request >> v;
        return formatString(32, "short:%d", v);
    }
    case 'c': {
        unsigned char v = 0;
        request >> v;
        return formatString(32, "char:%u", v);
    }
    case 'b': {
        bool v = false;
        request >> v;
        return v ? "bool:true" : "bool:false";
    }
    case 'd': {
        double v = 0;
        request >> v;
        return formatString(48, "double:%.17g", v);
    }
    case 'x': {
        Blob v;
        request >> v;
        return "blob:" + hexOfBlob(v);
    }
    default: {
        Endpoint v;
        request >> v;
        return formatString(300, "endpoint:%s:%u", v.host().c_str(), static_cast<unsigned>(v.port()));
    }
    }
}

int networkFailure(const IException& e)
{
    std::cout.flush();
    std::cerr << e.message() << '\n';
    return kNetworkFailure;
}

} // namespace

int main(int argc, char** argv)
{
    if (kUsage.answerHelp(argc, argv))
        return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    long long timeout = -1;
    bool oneWay = false;
    bool udp = false;
    bool broadcast = false;
    Endpoint nameServer;
    bool secure = false;
    std::string keyFile;
    std::string sendProxy;
    std::string sendProxyUri;
    std::string caFile;
    std::vector<std::string> replyTypes;
    long long readingSteps = 0;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--timeout" && i + 1 < args.size()) {
            if (!parseInteger(args[++i], 0, 86400, timeout))
                return usage("--timeout takes seconds from 0 to 86400, not " + args[i]);
        } else if (args[i] == "--one-way") {
            oneWay = true;
        } else if (args[i] == "--udp") {
            udp = true;
        } else if (args[i] == "--broadcast") {
            broadcast = true;
        } else if (args[i] == "--ns" && i + 1 < args.size()) {
            if (!Endpoint::fromText(args[++i], nameServer))
                return usage("--ns needs HOST:PORT, not " + args[i]);
        } else if (args[i] == "--secure") {
            secure = true;
        } else if (args[i] == "--key" && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (args[i] == "--send-proxy" && i + 1 < args.size()) {
            sendProxy = args[++i];
        } else if (args[i] == "--send-proxy-uri" && i + 1 < args.size()) {
            sendProxyUri = args[++i];
        } else if (args[i] == "--ca" && i + 1 < args.size()) {
            caFile = args[++i];
        } else if (args[i] == "--reading-steps" && i + 1 < args.size()) {
            if (!parseInteger(args[++i], 1, INT64_MAX, readingSteps))
                return usage("--reading-steps takes a number of steps from 1, not " + args[i]);
        } else if (args[i] == "--reply" && i + 1 < args.size()) {
            std::string list = args[++i];
            replyTypes.clear();
            for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
                comma = list.find(',', from);
                replyTypes.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
                if (!validReplyType(replyTypes.back()))
                    return usage("--reply takes types such as s,l,ve (the ARG letters, vT a vector, at most " +
                                 std::to_string(Request::MaxNesting) + " v's), not " + list);
            }
        } else {
            return usage("unknown option " + args[i]);
        }
    }
    const bool throughNameService = !nameServer.isEmpty();
    const bool throughTunnel = sendProxy == "always";
    if (!sendProxy.empty() && !throughTunnel)
        return usage("--send-proxy knows only always, not " + sendProxy);
    if (throughTunnel && (sendProxyUri.empty() || throughNameService))
        return usage("--send-proxy always needs --send-proxy-uri and no --ns");
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return usage("cannot read " + keyFile);
        NetSecurity::setPublicKey(der);
    }
    Endpoint remote;
    if (throughNameService || throughTunnel) {
        // The service name stands where the address would.
        if (args.size() < i + 2 || udp || broadcast)
            return usage(udp || broadcast ? "--udp and --broadcast need HOST:PORT" : "give SERVICE and COMMAND");
        --i;
    } else if (args.size() < i + 3 || (udp && broadcast) || !Endpoint::fromText(args[i], remote)) {
        return usage(udp && broadcast          ? "--udp and --broadcast exclude each other"
                         : args.size() < i + 3 ? "give HOST:PORT, INTERFACE and COMMAND"
                                               : "not HOST:PORT: " + args[i]);
    }
    const TWString interfaceName = args[i + 1];
    const TWString commandName = args[i + 2];
    const std::vector<std::string> values(args.begin() + static_cast<std::ptrdiff_t>(i) + 3, args.end());

    // The network layer goes down before the program ends.
    struct LayerShutdown {
        ~LayerShutdown() { NetApp::shutdown(); }
    } layerShutdown;
    try {
        if (udp || broadcast) {
            const auto datagram = makeCounted<DataGram>(remote);
            Message message(interfaceName, commandName, datagram);
            for (const std::string& v : values)
                if (!appendArgument(message, v))
                    return usage("not a typed argument: " + v);
            if (broadcast)
                message.broadcast();
            else
                message.sendOneWay();
            return 0;
        }
        std::unique_ptr<Request> made;
        if (throughTunnel) {
            NetApp::UseSendProxy(NetApp::ProxyAlways);
            NetApp::SetSendProxyURI(sendProxyUri);
            TunnelSettings tunnel = NetApp::tunnelSettings();
            tunnel.caFile = caFile;
            NetApp::setTunnelSettings(tunnel);
            IClient client(interfaceName);
            made = client.createRequest(commandName);
            if (timeout >= 0)
                made->setTimeout(static_cast<int>(timeout));
        } else if (throughNameService) {
            NetApp::setNameServer(nameServer.host(), nameServer.port());
            NetApp::realInit();
            IClient client(interfaceName);
            made = client.createRequest(commandName);
            made->setTimeout(static_cast<int>(timeout));
        } else {
            const auto connection = makeCounted<Connection>(remote, static_cast<int>(timeout));
            made = std::make_unique<Request>(interfaceName, commandName, RequestConnectionPtr(connection));
        }
        Request& request = *made;
        request.setSecure(secure);
        for (const std::string& v : values)
            if (!appendArgument(request, v))
                return usage("not a typed argument: " + v);
        if (oneWay) {
            request.sendOneWay();
            return 0;
        }
        try {
            request.invoke(true, true);
        } catch (const IException& e) {
            // A reply read whole that begins with an exception; anything else failed on the way.
            const bool replyException = !request.isFinalized() && request.size() > request.headerLength() &&
                                        request.buffer()[request.headerLength()] == Request::TagException;
            if (!replyException)
                return networkFailure(e);
            std::cout << "exception " << e.code() << ": " << e.message() << '\n';
            return 1;
        }
        // The values are printed once the whole reply was read: a typed vector read
        // without its types leaves what follows it unreadable, and what came before may
        // be wrong too. Every reading ends at the end marker.
        ReplyReadings readings(request.buffer(), request.position(), request.messageByteOrder(),
                               static_cast<std::uint64_t>(readingSteps));
        const std::size_t end = readings.valuesEnd();
        if (end == ReplyReadings::kNoEnd) {
            std::cerr << "tw-req: the reply does not end with its end marker\n";
            return kUnreadReply;
        }
        std::vector<TWString> lines;
        TWString problem;
        const auto readValue = [&](const auto& read) {
            try {
                TWString line = read();
                if (request.position() > end)
                    problem = "it runs into the reply's end marker";
                else
                    lines.push_back(std::move(line));
            } catch (const IException& e) {
                problem = e.message().empty() ? formatString(32, "error %d", e.code()) : e.message();
            }
            return problem.empty();
        };
        if (replyTypes.empty()) {
            // Read by their tags, where each value starts; then whether a vector of
            // untagged elements could be the cause of a failure, or read otherwise too.
            static constexpr const char* kHint =
                "tw-req: a vector of shorts, longs, chars or endpoints is read with --reply (tw-req --help)\n";
            std::vector<std::size_t> starts;
            while (!readings.endsAt(request.position())) {
                starts.push_back(request.position());
                if (!readValue([&] { return briefValue(request); }))
                    break;
            }
            if (!problem.empty()) {
                // Where no typed reading is known not to explain it, the hint.
                const bool typed = readings.anyReading() != ReplyReadings::Ways::None;
                std::cerr << "tw-req: value " << lines.size() + 1 << " of the reply cannot be read: " << problem << '\n'
                          << (typed ? kHint : "");
                return kUnreadReply;
            }
            const ReplyReadings::Besides besides = readings.besidesTagged(starts);
            if (besides.ways == ReplyReadings::Ways::Several) {
                std::cerr << "tw-req: the reply reads in more than one way: value " << besides.value + 1
                          << " may be a vector of shorts, longs, chars or endpoints\n"
                          << kHint;
                return kUnreadReply;
            }
            if (besides.ways == ReplyReadings::Ways::Unknown) {
                std::cerr << "tw-req: the reply reads in too many ways to tell them apart within --reading-steps "
                          << readings.stepBound() << '\n'
                          << kHint;
                return kUnreadReply;
            }
        } else {
            for (const std::string& type : replyTypes)
                if (!readValue([&] { return typedValue(request, type); }))
                    break;
            if (problem.empty() && !readings.endsAt(request.position()))
                problem = "more values follow than --reply names";
            if (!problem.empty()) {
                std::cerr << "tw-req: value " << lines.size() + 1 << " of the reply cannot be read: " << problem
                          << '\n';
                return kUnreadReply;
            }
        }
        for (const TWString& line : lines)
            std::cout << line << '\n';
        return 0;
    } catch (const IException& e) {
        return networkFailure(e);
    }
}
