#pragma once
// The standard error the person who started the program reads, and what libraries write
// there while the program asks them for something (a sound device, say): their lines are
// taken aside for the log file, while the program's own lines still reach the terminal.
#include <string>
#include <string_view>

namespace TW::Platform {

// Writes the text to the terminal's standard error, also while a capture holds the
// descriptor; false when it could not be written whole.
bool writeStandardError(std::string_view text);

// While it lives, what is written to descriptor 2 goes into memory (no file of the
// system's temporary folder); the terminal gets it back when it ends. One capture at a
// time: a second one made meanwhile captures nothing, and so does one whose memory file
// could not be made.
class StandardErrorCapture {
public:
    // At most this many bytes are kept; what a library writes beyond is dropped.
    static constexpr std::size_t kDefaultLimit = 64 * 1024;

    explicit StandardErrorCapture(std::size_t limit = kDefaultLimit);
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    bool active() const { return m_memory >= 0; }
    // Gives descriptor 2 back to the terminal and answers what was written meanwhile (cut
    // at the limit); the capture ends.
    std::string take();

private:
    std::size_t m_limit;
    int m_memory = -1;
    int m_terminal = -1;
};

} // namespace TW::Platform
