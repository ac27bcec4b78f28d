/*
 * Keeps log lines and their levels in memory so that a test can look at them afterwards. A scope
 * object makes the logger, registers it with the application log and gives access to it through
 * its pointer operators. One mutex guards both lists, and readers get copies, so lines may arrive
 * from other threads while a test reads.
 */
#pragma once
// Captures log lines for tests; registered on construction, removed on destruction.
#include "foundation/AppLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace TWTest {
using namespace TW;

class CapturingLogger : public Logger {
public:
    CapturingLogger(int mask = 0x1FF, int flags = 0) : Logger(mask, flags) {}
    bool write(int level, const TWString& line) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both lists grow under the same lock, so entry i of one belongs to entry i of the other.
        m_lines.push_back(line);
        m_levels.push_back(level);
        // The line is kept even when the answer is false.
        return m_accept;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<int> levels() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_levels;
    }
    bool contains(const std::string& text) const
    {
        // Searches the copy made by lines(). Taking m_mutex here as well would lock it twice,
        // which std::mutex does not allow.
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The number of lines holding the text.
    std::size_t countOf(const std::string& text) const
    {
        // A line counts once however often it holds the text.
        std::size_t n = 0;
        for (const auto& l : lines())
            n += l.find(text) != std::string::npos;
        return n;
    }
    void setAccept(bool accept) { m_accept = accept; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_levels.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_levels;
    bool m_accept = true;
};

// Registers a capturing logger under a category for the life of the scope.
class LogCapture {
public:
    explicit LogCapture(const char* category = "", int mask = 0x1FF, int flags = 0)
        : m_logger(makeCounted<CapturingLogger>(mask, flags))
    {
        AppLog::addLogger(SmartPointer<Logger>(m_logger), category);
    }
    ~LogCapture() { AppLog::clearLoggers(2, ""); }
    CapturingLogger& operator*() { return *m_logger; }
    CapturingLogger* operator->() { return m_logger.get(); }

private:
    CountedPointer<CapturingLogger> m_logger;
};

} // namespace TWTest
