#include "app/SingleInstance.h"

#include "foundation/AppLog.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "platform/WindowMessages.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TW {

namespace {

const char* kClass = "UniqueInstance";

std::mutex g_holderMutex;
UniqueInstance* g_holder = nullptr;

std::mutex g_foldersMutex;
TWString g_lockFolder = "/tmp";
TWString g_channelParent = "/tmp";

std::pair<TWString, TWString> folders()
{
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    return {g_lockFolder, g_channelParent};
}

// FNV-1a: socket paths are limited to 107 bytes, names are not.
std::uint64_t hashName(const TWString& name)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

TWString hex64(std::uint64_t v)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

TWString channelFolder()
{
    return folders().second + "/tarnwick-" + std::to_string(::getuid());
}

// The per-user folder: made with mode 0700, then trusted only when it is a real
// directory (not a link) of this user with exactly that mode.
bool checkedChannelFolder(TWString& folder)
{
    folder = channelFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "openChannel",
               "No instance channel: cannot make " << folder << ": " << std::strerror(errno));
        return false;
    }
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 07777) != 0700) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "openChannel",
               "No instance channel: " << folder << " is not a private folder of this user");
        return false;
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void setTimeouts(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fillAddress(sockaddr_un& address, const TWString& path)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

} // namespace

// --- The holder.

UniqueInstance::UniqueInstance() = default;

UniqueInstance::~UniqueInstance()
{
    withdrawWindow();
    closePeer();
    release();
}

bool UniqueInstance::setName(const TWString& name)
{
    if (name == m_name)
        return true;
    if (m_lockFd >= 0)
        return false;
    m_name = name;
    return true;
}

std::pair<TWString, TWString> UniqueInstance::setFolders(const TWString& lockFolder, const TWString& channelParent)
{
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    std::pair<TWString, TWString> previous{g_lockFolder, g_channelParent};
    g_lockFolder = lockFolder.empty() ? TWString("/tmp") : lockFolder;
    g_channelParent = channelParent.empty() ? TWString("/tmp") : channelParent;
    return previous;
}

TWString UniqueInstance::lockPath(const TWString& name)
{
    TWString file;
    for (char c : name)
        file += c == '\\' ? '_' : c;
    // A file name has at most 255 bytes; a deep working folder gives a longer one.
    if (file.size() > 200)
        file = file.substr(0, 160) + "_" + hex64(hashName(name));
    return folders().first + "/" + file;
}

TWString UniqueInstance::channelPath(const TWString& name)
{
    return channelFolder() + "/" + hex64(hashName(name)) + ".sock";
}

bool UniqueInstance::acquire()
{
    if (m_lockFd >= 0)
        return true;
    const TWString path = lockPath(m_name);
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            // Another user's instance owns it.
            TW_LOG(LogLevel::Info, "RT", kClass, "acquire", "The lock " << path << " is not ours.");
            return false;
        }
        TW_LOG(LogLevel::Warning, "RT", kClass, "acquire",
               "No single-instance lock (" << path << ": " << std::strerror(errno) << "); running alone.");
        return true;
    }
    // Others must be able to open the file to find it taken.
    ::fchmod(fd, 0666);
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        TW_LOG(LogLevel::Warning, "RT", kClass, "acquire",
               "No single-instance lock (" << path << ": " << std::strerror(error) << "); running alone.");
        return true;
    }
    m_lockFd = fd;
    {
        std::lock_guard<std::mutex> lock(g_holderMutex);
        g_holder = this;
    }
    openChannel();
    return true;
}

bool UniqueInstance::openChannel()
{
    TWString folder;
    if (!checkedChannelFolder(folder))
        return false;
    const TWString path = channelPath(m_name);
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // We hold the lock: a socket file left there is from an instance that died.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "openChannel",
               "No instance channel at " << path << ": " << std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_stopping = false;
    m_acceptor = std::thread([this] { serve(); });
    return true;
}

void UniqueInstance::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stopping || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveConnection(fd);
        ::close(fd);
    }
}

void UniqueInstance::serveConnection(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "serve", "Refused an instance peer of uid " << peer.uid);
        return;
    }
    // A peer that stops talking does not hold the channel.
    setTimeouts(fd, 2000);
    for (;;) {
        std::uint32_t header[2];
        if (!readAll(fd, header, sizeof header))
            return;
        if (header[0] == kActivateTag && header[1] == 0) {
            Platform::postActivateRequest();
        } else if (header[0] == kUrlTag && header[1] < kMaxFrame) {
            std::string bytes(header[1], '\0');
            if (!readAll(fd, bytes.data(), bytes.size()))
                return;
            Platform::postCopyData(Platform::kCopyDataUrlTag, bytes);
        } else {
            TW_LOG(LogLevel::Warning, "RT", kClass, "serve",
                   "Refused an instance frame (tag " << header[0] << ", " << header[1] << " bytes)");
            return;
        }
        const char ack = 1;
        if (!writeAll(fd, &ack, 1))
            return;
    }
}

void UniqueInstance::closeChannel()
{
    if (m_listenFd < 0)
        return;
    m_stopping = true;
    const char wake = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &wake, 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    for (int& p : m_wakePipe) {
        ::close(p);
        p = -1;
    }
    ::unlink(channelPath(m_name).c_str());
}

void UniqueInstance::release()
{
    closeChannel();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    std::lock_guard<std::mutex> lock(g_holderMutex);
    if (g_holder == this)
        g_holder = nullptr;
}

bool UniqueInstance::findOtherInstance(bool bringToFront)
{
    closePeer();
    TWString folder;
    sockaddr_un address;
    if (!checkedChannelFolder(folder) || !fillAddress(address, channelPath(m_name)))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A peer whose queue is full does not accept: given up at once.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    setTimeouts(fd, kSendTimeoutMs);
    m_peerFd = fd;
    if (bringToFront) {
        const std::uint32_t header[2] = {kActivateTag, 0};
        char ack = 0;
        if (!writeAll(fd, header, sizeof header) || !readAll(fd, &ack, 1)) {
            closePeer();
            return false;
        }
    }
    return true;
}

bool UniqueInstance::sendURL(const TWString& url)
{
    if (m_peerFd < 0)
        return false;
    const std::uint32_t header[2] = {kUrlTag, static_cast<std::uint32_t>(url.size())};
    char ack = 0;
    const bool sent = writeAll(m_peerFd, header, sizeof header) && writeAll(m_peerFd, url.data(), url.size()) &&
                      readAll(m_peerFd, &ack, 1);
    closePeer();
    return sent;
}

void UniqueInstance::closePeer()
{
    if (m_peerFd >= 0) {
        ::close(m_peerFd);
        m_peerFd = -1;
    }
}

bool UniqueInstance::publishWindow(IWindow* window)
{
    if (m_window)
        withdrawWindow();
    m_window = window;
    return window != nullptr;
}

void UniqueInstance::withdrawWindow()
{
    m_window = nullptr;
}

void releaseInstanceLock()
{
    UniqueInstance* holder;
    {
        std::lock_guard<std::mutex> lock(g_holderMutex);
        holder = g_holder;
    }
    if (holder)
        holder->release();
}

// --- URLs.

bool parseOpenURL(const TWString& url, TWString& command, VDictionary& parameters)
{
    command.clear();
    parameters.clear();
    Tokenizer<TWString> tokens(url, ":/");
    TWString scheme;
    tokens.nextToken(scheme);
    if (!scheme.equalsNoCase("tarnwick"))
        return false;
    tokens.nextToken(command, "/?", false);
    if (command.empty())
        return false;
    while (!tokens.done()) {
        TWString parameter;
        tokens.nextToken(parameter, "&", false);
        if (parameter.empty())
            break;
        Tokenizer<TWString> pieces(parameter, "=");
        TWString name, value;
        pieces.nextToken(name);
        pieces.nextToken(value);
        parameters[name] = value.empty() ? IVariant() : IVariant(value);
    }
    return true;
}

TWString maskUrlToken(const TWString& url)
{
    TWString out;
    std::size_t i = 0;
    while (i < url.size()) {
        const bool atStart = i == 0 || std::strchr("?&/:", url[i - 1]) != nullptr;
        if (atStart && TWString(url.substr(i, 6)).equalsNoCase("token=")) {
            out += url.substr(i, 6);
            i += 6;
            const std::size_t end = url.find('&', i);
            const std::size_t stop = end == TWString::npos ? url.size() : end;
            if (stop > i)
                out += "****";
            i = stop;
            continue;
        }
        out += url[i++];
    }
    return out;
}

void handleOpenURL(const TWString& url, LayeredConfigFile& config, bool postLogin)
{
    const TWString shown = maskUrlToken(url);
    TWString command;
    VDictionary parameters;
    if (!parseOpenURL(url, command, parameters)) {
        TW_LOG(LogLevel::Debug, "", "AppSequencer", "HandleOpenURL", "Failed to parse strURL = " << shown);
        return;
    }
    TW_LOG(LogLevel::Debug, "", "AppSequencer", "HandleOpenURL",
           "Parsed strURL = " << shown << ", and checking for strCmd = " << command);
    if (!command.equalsNoCase("doSSO")) {
        TW_LOG(LogLevel::Debug, "", "AppSequencer", "HandleOpenURL", "Unknown strCmd = " << command);
        return;
    }
    const IVariant* value = parameters.find("token");
    const TWString token = value && !value->isNull() ? value->toString() : TWString();
    // The session layer only: the token is a credential and TW.Ini is saved to disk.
    config.setValue("UserConfig", "SSOToken", IVariant(token), false);
    TW_LOG(LogLevel::Debug, "", "AppSequencer", "HandleOpenURL", "Handling Open URL for strURL = " << shown);
    if (postLogin)
        postThreadMessage("IAdmin", "SSOLogin", IVariant(token));
}

} // namespace TW
