// Asset files of a store chain, for users and tests.
//
//   tw-fetch --config INI [--path PATH] --out DIR NAME:VERSION...
//     Builds the store chain of INI ([Download]), brings the files local through the
//     search path (default "default") with one download group, and copies each one
//     from the local stores to DIR/NAME ('\' read as '/'). Prints the names that did
//     not come, one a line. A name that is absolute or has a ".." part is refused
//     (it fails, nothing is written). Exit 0 when all came, 1 when some failed, 2 on
//     bad usage.
//   tw-fetch --config INI --store NAME --put DIR --version N
//     Writes every file under DIR into the local store NAME at version N through the
//     store's own create ('/' becomes '\' in the stored names).
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace TW;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPiece = 1u << 20;

int usage(const char* why)
{
    std::fprintf(stderr,
                 "tw-fetch: %s\n"
                 "usage: tw-fetch --config INI [--path PATH] --out DIR NAME:VERSION...\n"
                 "       tw-fetch --config INI --store NAME --put DIR --version N\n",
                 why);
    return 2;
}

bool parseNumber(const std::string& text, std::int32_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// A name that stays inside the output folder: relative, no ".." part, no drive.
bool safeName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

// Copies a complete local copy to the path; false (and no file left) on any failure.
bool copyOut(const CountedPointer<AssetFileHandle>& from, const fs::path& to)
{
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (error)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string buffer(std::min(from->size(), kPiece), '\0');
    std::uint32_t done = 0;
    while (out && done < from->size()) {
        const auto piece = static_cast<std::int32_t>(std::min(from->size() - done, kPiece));
        if (from->FileSeekRead(buffer.data(), piece, done) != piece)
            break;
        out.write(buffer.data(), piece);
        done += static_cast<std::uint32_t>(piece);
    }
    out.close();
    if (!out || done != from->size()) {
        fs::remove(to, error);
        return false;
    }
    return true;
}

int fetch(const TWString& path, const std::string& outDir, const std::vector<std::string>& wanted)
{
    std::vector<FileRef> refs;
    std::vector<std::string> failed;
    for (const std::string& arg : wanted) {
        const std::size_t colon = arg.rfind(':');
        std::int32_t version = 0;
        if (colon == std::string::npos || !parseNumber(arg.substr(colon + 1), version))
            return usage(("not NAME:VERSION: " + arg).c_str());
        const std::string name = arg.substr(0, colon);
        if (safeName(name))
            refs.emplace_back(name, version);
        else
            failed.push_back(name);
    }
    auto group = makeCounted<AssetGroup>(path);
    group->addFiles(refs);
    group->post("none");
    if (group->hasException()) {
        IException e(0, "");
        group->getException(e);
        std::fprintf(stderr, "tw-fetch: the download failed: %s\n", e.toString().c_str());
    }
    std::map<TWString, bool> missing;
    for (const FileRef& ref : group->failed())
        missing[ref.name] = true;
    for (const FileRef& ref : group->files())
        missing[ref.name] = true;
    for (const FileRef& ref : refs) {
        FileRef copy(ref);
        CountedPointer<AssetFileHandle> handle;
        if (!missing.count(ref.name))
            handle = AssetStore::open(copy, path, true);
        std::string relative = ref.name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (!handle || !copyOut(handle, fs::path(outDir) / relative))
            failed.push_back(ref.name);
    }
    for (const std::string& name : failed)
        std::printf("%s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

int put(AConfigFile& config, const TWString& storeName, const std::string& dir, std::int32_t version)
{
    CountedPointer<StoreBackend> store = AssetStore::createStore(storeName, &config);
    auto* local = dynamic_cast<LocalStore*>(store.get());
    if (!local || !local->isWriteable()) {
        std::fprintf(stderr, "tw-fetch: %s is not a writable local store\n", storeName.c_str());
        return 1;
    }
    std::error_code error;
    int failures = 0;
    std::string buffer;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string name = fs::relative(it->path(), dir).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        std::ifstream in(it->path(), std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const FileRef ref(name, version, static_cast<std::int32_t>(buffer.size()));
        CountedPointer<AssetFileHandle> handle = local->create(ref);
        bool written = handle && !in.bad();
        for (std::uint32_t at = 0; written && at < buffer.size(); at += kPiece) {
            const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(buffer.size() - at, kPiece));
            written = handle->FileSeekWrite(buffer.data() + at, piece, at) == piece;
        }
        if (written) {
            handle->MarkEOF();
            local->done(ref);
        } else {
            std::fprintf(stderr, "tw-fetch: %s could not be written to %s\n", name.c_str(), storeName.c_str());
            ++failures;
        }
    }
    if (error) {
        std::fprintf(stderr, "tw-fetch: cannot read %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" || arg == "--path" || arg == "--out" || arg == "--store" || arg == "--put" ||
            arg == "--version") {
            if (i + 1 >= argc)
                return usage((arg + " needs a value").c_str());
            options[arg] = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage(("unknown option " + arg).c_str());
        } else {
            names.push_back(arg);
        }
    }
    if (!options.count("--config"))
        return usage("--config is missing");
    const bool putting = options.count("--put") != 0;
    std::int32_t version = 0;
    if (putting) {
        if (!options.count("--store") || !options.count("--version") || !names.empty() || options.count("--out"))
            return usage("--put needs --store and --version, and no names");
        if (!parseNumber(options["--version"], version))
            return usage("--version is not a number");
    } else if (!options.count("--out") || names.empty()) {
        return usage("--out and at least one NAME:VERSION are needed");
    }
    if (!fs::is_regular_file(options["--config"]))
        return usage(("no configuration file " + options["--config"]).c_str());

    int result = 1;
    try {
        ConfigFile config{TWString(options["--config"]), 0};
        if (!AssetStore::initialize(config, "Download"))
            std::fprintf(stderr, "tw-fetch: some stores of %s could not be built\n", options["--config"].c_str());
        if (putting)
            result = put(config, options["--store"], options["--put"], version);
        else
            result = fetch(options.count("--path") ? TWString(options["--path"]) : AssetStore::DefaultPath,
                           options["--out"], names);
    } catch (const IException& e) {
        std::fprintf(stderr, "tw-fetch: %s\n", e.toString().c_str());
        result = 1;
    }
    AssetStore::deinitialize();
    return result;
}
