#pragma once
// Makes a folder the current one (the program's data folder) for the life of the
// object, and goes back to the one before at its end.
#include <filesystem>

namespace TWTest {

class InCurrentFolder {
public:
    explicit InCurrentFolder(const std::filesystem::path& folder) : m_saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InCurrentFolder()
    {
        std::error_code error;
        std::filesystem::current_path(m_saved, error);
    }
    InCurrentFolder(const InCurrentFolder&) = delete;
    InCurrentFolder& operator=(const InCurrentFolder&) = delete;

private:
    std::filesystem::path m_saved;
};

} // namespace TWTest
