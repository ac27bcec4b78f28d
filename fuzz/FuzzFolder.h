#pragma once
// A folder of a fuzz target's own under the system's temporary folder: made when first
// needed (a function-local static), removed with what it holds when the process ends.
// Its destructor does the removal: a handler given to std::atexit while the static is
// being made runs after the static is destroyed, and so cannot read its path any more.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class FuzzFolder {
public:
    // PREFIX names the folder: PREFIX followed by six characters mkdtemp chooses.
    explicit FuzzFolder(const char* prefix)
        : m_path((std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string())
    {
        if (!::mkdtemp(m_path.data()))
            std::abort();
    }
    ~FuzzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
