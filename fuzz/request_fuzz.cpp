// Parses arbitrary bytes as a received request and reads every value: generically,
// through the typed readers, or as endpoints and peer locations, as the first byte
// of the input chooses. What is read generically is written again and must read back
// to the same bytes; records read must read back equal.
#include "wire/Endpoint.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TW;

namespace {

template <class T>
void readAs(Request& r)
{
    T value{};
    r >> value;
}

// One value through a typed reader chosen by the tag at the read position.
void readTyped(Request& r, std::uint8_t choice)
{
    switch (r.peekType()) {
    case Request::TagVector:
        switch (choice % 6) {
        case 0:
            return readAs<std::vector<std::int32_t>>(r);
        case 1:
            return readAs<std::vector<TWString>>(r);
        case 2:
            return readAs<std::vector<FileVerData>>(r);
        case 3:
            return readAs<std::vector<ITime>>(r);
        case 4:
            return readAs<std::vector<std::vector<short>>>(r);
        default:
            return readAs<VArray>(r);
        }
    case Request::TagMap:
        if (choice & 1)
            return readAs<std::map<TWString, IVariant>>(r);
        return readAs<VDictionary>(r);
    case Request::TagException:
        r.getException();
        return;
    case Request::TagLong:
    case Request::TagTime:
    case Request::TagTime64:
        return readAs<ITime>(r);
    case Request::TagString:
        if (choice & 1)
            return readAs<TWString>(r);
        return readAs<NumberedName>(r);
    default:
        return readAs<IVariant>(r);
    }
}

std::vector<std::uint8_t> encode(const std::vector<IVariant>& values)
{
    Request w("I", "c");
    for (const IVariant& v : values)
        w << v;
    w.finalize(false);
    return w.buffer();
}

std::vector<IVariant> decodeAll(const std::vector<std::uint8_t>& bytes)
{
    Request r;
    r.setFromBuffer(bytes.data(), bytes.size());
    std::vector<IVariant> values;
    while (r.peekType() != 0 && r.peekType() != Request::TagEnd) {
        IVariant v;
        r >> v;
        values.push_back(std::move(v));
    }
    return values;
}

// The records of the network layer, one kind after the other as the choice says.
struct NetRecords {
    std::vector<Endpoint> endpoints;
    std::vector<std::vector<Endpoint>> lists;
    std::vector<PeerLocation> locations;

    void readOne(Request& r, int kind)
    {
        switch (kind % 3) {
        case 0: {
            Endpoint e;
            r >> e;
            endpoints.push_back(e);
            break;
        }
        case 1: {
            std::vector<Endpoint> list;
            r >> list;
            lists.push_back(std::move(list));
            break;
        }
        default: {
            PeerLocation p;
            r >> p;
            locations.push_back(p);
            break;
        }
        }
    }
};

// Reads records from the message until it ends or fails; what was read is written
// again and must read back equal.
void readRecords(const std::vector<std::uint8_t>& bytes, std::uint8_t choice)
{
    NetRecords read;
    std::vector<int> kinds;
    try {
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        for (int kind = choice; r.peekType() != 0 && r.peekType() != Request::TagEnd; ++kind) {
            read.readOne(r, kind);
            kinds.push_back(kind);
            if (r.depth() != 0)
                std::abort();
        }
    } catch (const IException&) {
    }
    Request w("I", "c");
    std::size_t e = 0, l = 0, p = 0;
    for (const int kind : kinds) {
        if (kind % 3 == 0)
            w << read.endpoints[e++];
        else if (kind % 3 == 1)
            w << read.lists[l++];
        else
            w << read.locations[p++];
    }
    w.finalize(false);
    NetRecords again;
    Request r;
    r.setFromBuffer(w.buffer().data(), w.buffer().size());
    for (const int kind : kinds)
        again.readOne(r, kind);
    if (again.endpoints != read.endpoints || again.lists != read.lists || again.locations != read.locations)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    if ((choice & 0xC0) == 0x40) {
        readRecords(bytes, choice);
        return 0;
    }

    std::vector<IVariant> values;
    try {
        Request r;
        r.setFromBuffer(bytes.data(), bytes.size());
        while (r.peekType() != 0 && r.peekType() != Request::TagEnd) {
            const std::size_t before = r.position();
            if (choice & 0x80) {
                readTyped(r, choice);
                if (r.position() == before)
                    break; // a time reader facing another tag
            } else {
                IVariant v;
                r >> v;
                values.push_back(std::move(v));
            }
            if (r.depth() != 0)
                std::abort();
        }
    } catch (const IException&) {
    }

    // Writing what was read and reading it again settles on one form after the first
    // pass (dates may be normalised once).
    if (!values.empty()) {
        const std::vector<std::uint8_t> first = encode(values);
        const std::vector<std::uint8_t> second = encode(decodeAll(first));
        const std::vector<std::uint8_t> third = encode(decodeAll(second));
        if (second != third)
            std::abort();
    }
    return 0;
}
