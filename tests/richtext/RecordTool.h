#pragma once
// The independent writer of stored records (text_records.py) as the record
// tests call it, and the hex both sides compare.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace RichTextTest {

// The records of the commands, one python run for all of them (its start is the slow part).
inline std::vector<std::string> recordsTool(const std::vector<std::string>& commands)
{
    std::string command = "python3 " TW_TEST_SOURCE_DIR "/text_records.py batch";
    for (const std::string& c : commands) {
        std::string quoted;
        for (char ch : c)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        command += " '" + quoted + "'";
    }
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

inline std::string hexOf(const std::string& bytes)
{
    std::string hex;
    char byte[4];
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        std::snprintf(byte, sizeof byte, "%02x", unsigned(b));
        hex += byte;
    }
    return hex;
}

inline std::string bytesOf(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The records of a table's commands (each case's `command`), in the table's order.
template <class Cases>
std::vector<std::string> recordsOfCases(const Cases& cases)
{
    std::vector<std::string> commands;
    for (const auto& c : cases)
        commands.push_back(c.command);
    return recordsTool(commands);
}

} // namespace RichTextTest
