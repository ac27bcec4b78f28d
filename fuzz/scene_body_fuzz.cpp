// Loads arbitrary bytes as a scene-graph file. The first byte picks how: with bit
// 0 the rest is the body alone, behind an envelope made here (its format version
// chosen by bits 3 to 5, so that old forms of the body are read too); without it
// the rest is a whole file of the kind in bits 1 and 2. Bad input may only end in
// IException. A file that reads must write back to bytes that read again, and
// from the second writing on the bytes must stay the same.
#include "../tests/scenegraph/FileDoubles.h"

#include "WrittenFile.h"

#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/ISceneGraphFactory.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TW;
using namespace SceneTest;

namespace {

constexpr std::uint32_t kVersions[] = {0x90028, 0x90024, 0x90016, 0x90012, 0x90011, 0x90010, 0x9000D, 0};

ISceneGraphFactory& factory()
{
    static ISceneGraphFactory* f = [] {
        (void)setNodeFactory(NodeClass::INodeReference, &makeRefNode);
        // Newer minor versions are refused without asking a server in the background.
        setServerRTFormatVersion(0x7FFFFFFF, false);
        return new ISceneGraphFactory;
    }();
    return *f;
}

// A scene envelope with a few strings and nothing else.
std::string envelope(std::uint32_t version)
{
    MemStorage out(true);
    out.writeUInt32BE(KeyAssetFile::signatureOf(KeyAssetFile::Scene));
    out.writeUInt32BE(version);
    out.writeUInt32BE(7);
    const char* strings[] = {"", "Intro", "A", "B", "C"};
    out.writeCompactUInt(5);
    for (const char* s : strings)
        out << TWString(s);
    for (int table = 0; table < 6; ++table)
        out.writeCompactUInt(0);
    return out.buffer();
}

bool readInto(KindFile& file, const std::string& bytes)
{
    MemStorage in(bytes, false);
    try {
        file.readFile(in);
        return true;
    } catch (const IException&) {
        return false;
    }
}

void roundTrip(int kind, const std::string& bytes)
{
    KindFile first(kind, "Intro");
    first.setFactory(&factory());
    std::string once;
    if (!readInto(first, bytes) || !writeOut(first, once))
        return;
    KindFile second(kind, "Intro");
    second.setFactory(&factory());
    std::string twice;
    if (!readInto(second, once))
        std::abort(); // a file this runtime wrote must read
    if (!writeOut(second, twice))
        return;
    KindFile third(kind, "Intro");
    third.setFactory(&factory());
    std::string thrice;
    if (!readInto(third, twice) || !writeOut(third, thrice) || thrice != twice)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode & 1)
        roundTrip(KeyAssetFile::Scene, envelope(kVersions[(mode >> 3) & 7]) + rest);
    else
        roundTrip(static_cast<int>((mode >> 1) & 3), rest);
    FileBase::deleteAllFileBases();
    return 0;
}
