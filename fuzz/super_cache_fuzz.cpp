// Arbitrary bytes as one file of a super-cache folder, read back through the cache.
// The first byte chooses the file: 0 "version", 1 "defs.dat", 2 "schedule.dat",
// 3 "ag_7.bin" and 4 "ep_7.bin" (indexed with the bytes' own CRC when bit 3 is set,
// else with CRC 1). The other files are those of a valid folder. Every read must end
// in an answer or a removed item, never a crash; what reads back matches its CRC.
#include "foundation/IException.h"
#include "net/LocalPeerGroup.h"
#include "supervisor/SuperCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace TW;

namespace {

const std::string& cacheFuzzRoot()
{
    static const std::string root = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "super-cache-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        return folder;
    }();
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(root, error);
        });
        return true;
    }();
    static_cast<void>(cleaned);
    return root;
}

void writeCacheFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string root = cacheFuzzRoot();
    const std::string folder = root + "/super/ns.example_12500";
    CSuperCache::reset();
    LocalPeerGroup::setDefaultGroupName("");
    CSuperCache::setLocation(TWString(root), Endpoint("ns.example", 12500));
    std::error_code error;
    std::filesystem::remove_all(root + "/super", error);
    std::filesystem::create_directories(folder, error);
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint8_t choice = data[0] % 5;
    const std::string crc =
        (data[0] & 8) != 0 ? std::to_string(CSuperCache::crc32(Blob(body.begin(), body.end()))) : std::string("1");
    writeCacheFile(folder + "/version", choice == 0 ? body : std::string(1, '\x17'));
    writeCacheFile(folder + "/defs.dat",
                   choice == 1 ? body : "[CRCs]\n7 = " + crc + "\n[Versions]\n7 = 2\n[Depends]\n7 = 3, 4\n");
    writeCacheFile(folder + "/schedule.dat",
                   choice == 2 ? body
                               : "[CRCs]\n7 = " + crc + "\n[Versions]\n7 = 2\n[CachedCurriculum]\n4242 = 500\n"
                                 "[CachedStartPoint]\n4242 = 500\n[StartingPoints]\n500 = 7\n[Curriculum]\n500 = 7, 8\n"
                                 "[UserTimeStamps]\n4242 = 100\n");
    writeCacheFile(folder + "/ag_7.bin", choice == 3 ? body : "123456789");
    writeCacheFile(folder + "/ep_7.bin", choice == 4 ? body : "123456789");
    for (const bool entryPoint : {false, true}) {
        std::uint32_t stored = 0;
        std::uint32_t version = 0;
        Blob bytes;
        IntSet dependencies;
        const bool read = entryPoint ? CSuperCache::getEp(7, stored, version, bytes, dependencies)
                                     : CSuperCache::getDef(7, stored, version, bytes, dependencies);
        if (read && !CSuperCache::crcMatches(bytes, stored))
            std::abort();
    }
    ITime time(0);
    IntTripleList list;
    CurriculumMap map;
    if (CSuperCache::loadUserEPs(4242, time, list, map))
        CSuperCache::mergeUserEPs(4242, ITime(time.seconds() + 1), list, map);
    IntSet keys;
    IntSet members;
    CSuperCache::getAllCurriculum(keys, members);
    CSuperCache::reset();
    return 0;
}
