#pragma once
// The program's main log as it is by default, for tests that measure what is written
// to it: a file in a folder of its own that takes every line down to debug, in the main
// log's form; registered on construction, removed (with the file) on destruction.
#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "support/TempFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace TWTest {

class MainLogFile {
public:
    MainLogFile() : m_path(m_folder / "Tarnwick.log")
    {
        using namespace TW;
        AppLog::addLogger(
            SmartPointer<Logger>(makeCounted<FileLogger>(TWString(m_path), parseLogLevelMask("debug", false),
                                                         LogFormat::Prefix | LogFormat::Time | LogFormat::Category |
                                                             LogFormat::Class | LogFormat::Method)),
            "");
    }
    ~MainLogFile() { TW::AppLog::clearLoggers(2, ""); }
    MainLogFile(const MainLogFile&) = delete;
    MainLogFile& operator=(const MainLogFile&) = delete;

    std::uintmax_t size() const
    {
        std::error_code error;
        const std::uintmax_t n = std::filesystem::file_size(m_path, error);
        return error ? 0 : n;
    }
    // What was written from the byte given on.
    std::string since(std::uintmax_t from) const { return readAll(m_path).substr(static_cast<std::size_t>(from)); }

    // How often the part stands in the text.
    static std::size_t occurrences(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

private:
    TempFolder m_folder{"tw-main-log-"};
    std::string m_path;
};

} // namespace TWTest
