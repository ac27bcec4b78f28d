/*
 * Diverts descriptor 2 into an in-memory file while a capture is active, then hands the text back
 * as a string. The constructor keeps a duplicate of the terminal's descriptor in g_heldTerminal,
 * which writeStandardError uses in place of descriptor 2, and take() undoes the swap before it
 * reads the memory file. One mutex covers both the swap and the program's own writes.
 */
#include "platform/StandardError.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace TW::Platform {

namespace {

// Guards the swap of descriptor 2 against the program's own writes.
std::mutex g_stderrSwap;
// The terminal's descriptor while a capture holds descriptor 2; -1 otherwise.
int g_heldTerminal = -1;

bool writeWholeText(int fd, std::string_view text)
{
    // A write may accept only part of the text, so the loop drops what went out and sends the
    // rest.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool writeStandardError(std::string_view text)
{
    std::lock_guard<std::mutex> lock(g_stderrSwap);
    // What stdio holds for descriptor 2 goes first, so lines keep their order.
    std::fflush(stderr);
    return writeWholeText(g_heldTerminal >= 0 ? g_heldTerminal : STDERR_FILENO, text);
}

StandardErrorCapture::StandardErrorCapture(std::size_t limit) : m_limit(limit)
{
    std::lock_guard<std::mutex> lock(g_stderrSwap);
    if (g_heldTerminal >= 0)
        return;
    const int memory = ::memfd_create("tarnwick-stderr", MFD_CLOEXEC);
    if (memory < 0)
        return;
    // Text still buffered by stdio belongs to the terminal, so it leaves before descriptor 2
    // changes.
    std::fflush(stderr);
    const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0 || ::dup2(memory, STDERR_FILENO) < 0) {
        if (terminal >= 0)
            ::close(terminal);
        ::close(memory);
        return;
    }
    m_memory = memory;
    m_terminal = terminal;
    g_heldTerminal = terminal;
}

StandardErrorCapture::~StandardErrorCapture()
{
    // After an earlier take() m_memory is -1 and this does nothing.
    take();
}

std::string StandardErrorCapture::take()
{
    if (m_memory < 0)
        return {};
    {
        std::lock_guard<std::mutex> lock(g_stderrSwap);
        // Buffered text belongs to the capture, so it is flushed while descriptor 2 still leads to
        // memory.
        std::fflush(stderr);
        ::dup2(m_terminal, STDERR_FILENO);
        ::close(m_terminal);
        m_terminal = -1;
        g_heldTerminal = -1;
    }
    std::string text(m_limit, '\0');
    std::size_t got = 0;
    while (got < m_limit) {
        // pread brings its own offset, as the writes moved the shared one.
        const ssize_t n = ::pread(m_memory, text.data() + got, m_limit - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    ::close(m_memory);
    m_memory = -1;
    return text;
}

} // namespace TW::Platform
