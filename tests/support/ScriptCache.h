#pragma once
// The output of a fixture script that prints the same bytes for the same
// sources and arguments. CTest starts one process per test, so without a cache
// every test would run the script again; the output is kept beside the test
// program, keyed by the text of every python file under tests/ and the
// arguments, so an edited script runs afresh.
#include "Run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace TWTest {

namespace ScriptCacheDetail {

inline std::uint64_t fnv1a(std::uint64_t h, const std::string& bytes)
{
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests/ folder above the script.
inline std::filesystem::path testsRoot(const std::filesystem::path& script)
{
    for (std::filesystem::path p = script.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (p.filename() == "tests")
            return p;
    return script.parent_path();
}

inline std::string keyOf(const std::filesystem::path& script, const std::string& args)
{
    std::vector<std::filesystem::path> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testsRoot(script)))
        if (entry.is_regular_file() && entry.path().extension() == ".py")
            sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    std::uint64_t h = 14695981039346656037ull;
    for (const auto& p : sources)
        h = fnv1a(fnv1a(h, p.string()), readAll(p));
    h = fnv1a(fnv1a(h, script.string()), args);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.out", static_cast<unsigned long long>(h));
    return name;
}

} // namespace ScriptCacheDetail

// Runs `python3 script args` once per content; throws when the script fails.
// `args` is passed to the shell as it stands: quote what needs it.
inline std::string cachedScriptOutput(const std::string& script, const std::string& args = {})
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "fixture-cache";
    const fs::path file = dir / ScriptCacheDetail::keyOf(fs::path(script), args);
    std::error_code error;
    if (fs::is_regular_file(file, error))
        return ScriptCacheDetail::readAll(file);
    int status = 0;
    const std::string out = runCommand("python3 " + shellQuote(script) + (args.empty() ? "" : " " + args), &status);
    if (status != 0)
        throw std::runtime_error("python3 " + script + " " + args + " failed with status " + std::to_string(status));
    // Written aside and renamed, so that a test running at the same time reads
    // the whole output or none.
    fs::create_directories(dir, error);
    const fs::path part = file.string() + "." + std::to_string(::getpid());
    {
        std::ofstream o(part, std::ios::binary);
        o << out;
        if (!o)
            return out;
    }
    fs::rename(part, file, error);
    if (error)
        fs::remove(part, error);
    return out;
}

} // namespace TWTest
