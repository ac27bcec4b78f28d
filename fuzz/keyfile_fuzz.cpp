// Reads arbitrary bytes as a key asset file envelope. The first byte picks the kind
// (low three bits), whether the file comes through a store's handle and a resource
// storage (which also unpacks "CMP2" files), and whether that file is only partly
// present. Bad input may only end in IException; an envelope that reads must write
// back to bytes that read and write again to the very same bytes.
#include "../tests/assets/CopyTables.h"
#include "../tests/assets/MemoryStore.h"

#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TW;

namespace {

// The file's tables written again.
std::string rewrite(const KeyAssetFile& from)
{
    MemStorage out(true);
    KeyAssetFile to(&out, from.revision(), from.kind());
    TWTest::copyTables(from, to);
    to.write();
    return out.buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    const int kind = static_cast<int>(mode & 7);
    const bool throughStore = (mode & 8) != 0;
    const bool partial = (mode & 16) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string written;
    try {
        MemStorage memory(bytes, false);
        std::unique_ptr<ResStorage> stored;
        Storage* in = &memory;
        if (throughStore) {
            const auto declared = static_cast<std::uint32_t>(bytes.size() + (partial ? 100 : 0));
            stored = std::make_unique<ResStorage>(
                makeCounted<TWTest::MemoryFileHandle>(1, declared, bytes), false);
            in = stored.get();
        }
        KeyAssetFile file(in, 0, kind);
        written = rewrite(file);
    } catch (const IException&) {
        return 0;
    }

    // Kinds without a signature check read any first word; the rewrite holds zero there.
    MemStorage again(written, false);
    KeyAssetFile reread(&again, 0, kind);
    if (rewrite(reread) != written || again.position() != again.size())
        std::abort();
    return 0;
}
