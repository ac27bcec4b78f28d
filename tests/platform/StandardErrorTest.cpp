// What libraries write to the standard error is taken aside while a capture lives; the
// program's own lines still reach the terminal, in order, and the terminal gets the
// descriptor back.
#include "platform/StandardError.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace TW;

namespace {

// Descriptor 2 goes to a file of the test's for the life of the scope: that file is "the terminal".
class TerminalFile {
public:
    TerminalFile() : m_path(m_folder.path() + "/terminal")
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~TerminalFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    std::string text() const
    {
        std::fflush(stderr);
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TWTest::TempFolder m_folder;
    std::string m_path;
    int m_saved = -1;
};

// A library's way of writing: stdio and the descriptor itself.
void libraryWrites(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
    (void)!::write(STDERR_FILENO, "!", 1);
}

} // namespace

TEST(StandardErrorCapture, TakesWhatLibrariesWriteAsideAndGivesTheTerminalBack)
{
    TerminalFile terminal;
    ASSERT_TRUE(Platform::writeStandardError("before\n"));
    {
        Platform::StandardErrorCapture capture;
        ASSERT_TRUE(capture.active());
        libraryWrites("ALSA lib pcm.c: Unknown PCM\n");
        // The program's own line, from another thread too, reaches the terminal meanwhile.
        std::thread other([] { Platform::writeStandardError("the program's own line\n"); });
        other.join();
        // One capture at a time: a second one takes nothing.
        Platform::StandardErrorCapture second;
        EXPECT_FALSE(second.active());
        EXPECT_EQ(second.take(), "");
        EXPECT_EQ(capture.take(), "ALSA lib pcm.c: Unknown PCM\n!");
        EXPECT_FALSE(capture.active());
        libraryWrites("after the take\n");
    }
    ASSERT_TRUE(Platform::writeStandardError("after\n"));
    EXPECT_EQ(terminal.text(), "before\nthe program's own line\nafter the take\n!after\n");
}

TEST(StandardErrorCapture, KeepsAtMostItsLimit)
{
    TerminalFile terminal;
    struct Case {
        std::size_t written;
        std::size_t limit;
    };
    for (const Case c : {Case{10, 16}, Case{16, 16}, Case{17, 16}, Case{100000, 16}}) {
        SCOPED_TRACE(c.written);
        Platform::StandardErrorCapture capture(c.limit);
        const std::string text(c.written, 'x');
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        EXPECT_EQ(capture.take(), text.substr(0, c.limit));
    }
    EXPECT_EQ(terminal.text(), "");
}
