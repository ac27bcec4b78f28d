// Reads arbitrary bytes as stored values. The first byte picks the settings and what
// is read; the rest is the stream. Bad input may only end in IException; whatever is
// read must be written again the same way every time.
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Storage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace TW;

namespace {

struct Settings {
    bool foreign;
    bool compact;
    bool shortStrings;
};

void apply(Storage& s, const Settings& settings)
{
    s.setForeignByteOrder(settings.foreign);
    s.setCompact(settings.compact);
    if (settings.shortStrings)
        s.setMaxStringLength(64);
}

// Reads one value of the chosen kind and gives its stored form.
std::string readAndStore(Storage& in, int kind, const Settings& settings)
{
    MemStorage out(true);
    apply(out, settings);
    switch (kind) {
    case 0: {
        IVariant v;
        in >> v;
        out << v;
        break;
    }
    case 1: {
        VDictionary d;
        in >> d;
        out << d;
        break;
    }
    case 2: {
        VArray a;
        in >> a;
        out << a;
        break;
    }
    case 3: {
        SectionMap m;
        in >> m;
        out << m;
        break;
    }
    case 4: {
        TWWString w;
        TWString s;
        in >> w >> s;
        out << w << s;
        out.writeCompactInt64(in.readCompactInt64());
        out.writeCompactInt(in.readCompactInt());
        break;
    }
    }
    return out.buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    const Settings settings{(mode & 1) != 0, (mode & 2) == 0, (mode & 4) != 0};
    const int kind = static_cast<int>((mode >> 3) % 5);
    const bool gzip = (mode & 0x80) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string stored;
    try {
        MemStorage memory(bytes, false);
        std::unique_ptr<GzipStorage> unzip;
        Storage* in = &memory;
        if (gzip) {
            unzip = std::make_unique<GzipStorage>(&memory);
            in = unzip.get();
        }
        apply(*in, settings);
        stored = readAndStore(*in, kind, settings);
    } catch (const IException&) {
        return 0;
    }

    // What was written reads back whole and is written again byte for byte.
    MemStorage again(stored, false);
    apply(again, settings);
    if (readAndStore(again, kind, settings) != stored || again.position() != again.size())
        std::abort();
    return 0;
}
