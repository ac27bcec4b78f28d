/*
 * Creating the object makes a uniquely named directory and destroying it deletes the tree, so
 * paths taken from it are good only while it lives. The helpers work on any path and move whole
 * contents in binary.
 */
#pragma once
// A real folder under the system's temporary folder, removed with everything in it,
// and whole-file helpers for the files tests make in it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace TWTest {

class TempFolder {
public:
    explicit TempFolder(const char* prefix = "twtest")
    {
        // mkdtemp replaces the six X's in place, so afterwards the pattern holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Entries can't be deleted from a folder whose write permission a test took away. The
        // error codes keep the destructor from throwing.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A file that can't be opened reads as an empty string.
inline std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace TWTest
