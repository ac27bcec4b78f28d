#include "app/SingleInstance.h"

#include "foundation/AppLog.h"
#include "foundation/Escape.h"
#include "foundation/LayeredConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"
#include "platform/WindowMessages.h"

#include <cerrno>
#include <cstdio>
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
std::atomic<void (*)(void*)> g_channelBoundHook{nullptr};
std::atomic<void*> g_channelBoundContext{nullptr};
std::atomic<void (*)(void*)> g_betweenLooksHook{nullptr};
std::atomic<void*> g_betweenLooksContext{nullptr};

// How often the lock's name is looked at again when it changed between two looks.
constexpr int kLooks = 8;

void betweenLooks()
{
    if (void (*hook)(void*) = g_betweenLooksHook.load())
        hook(g_betweenLooksContext.load());
}

constexpr mode_t kLockFileMode = 0644;

TWString folderOrCurrent(const TWString& folder)
{
    return folder.empty() ? TWString(".") : folder;
}

int openFolder(const TWString& folder)
{
    return ::open(folderOrCurrent(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The channel's address in the folder open as folderFd: its path, or where that is
// longer than a socket address holds, the same file reached through the open folder.
bool fillAddress(sockaddr_un& address, int folderFd, const TWString& folder)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    TWString path = UniqueInstance::channelPath(folder);
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + UniqueInstance::kChannelFile;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The process at the other end of a connected local socket (-1 where unknown).
UniqueInstance::Peer peerOf(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return {};
    return {static_cast<long>(peer.pid), static_cast<long>(peer.uid)};
}

long peerUid(int fd)
{
    return peerOf(fd).uid;
}

UniqueInstance::Peer lockHolder(const struct stat& file)
{
    const Platform::LockHolder holder = Platform::flockHolder(file);
    return {holder.pid, holder.uid};
}

// What has the lock's name when it is no regular file.
const char* kindOf(mode_t mode)
{
    return S_ISFIFO(mode) ? "a FIFO" : S_ISLNK(mode) ? "a symbolic link" : S_ISDIR(mode) ? "a folder"
        : S_ISSOCK(mode) ? "a socket" : "a device";
}

// Older copies left the lock as their user's umask made it: its owner gives it back its
// mode, on the descriptor.
void keepLockMode(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kLockFileMode)
        ::fchmod(fd, kLockFileMode);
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

bool UniqueInstance::setFolder(const TWString& folder)
{
    if (folder == m_folder)
        return true;
    if (m_lockFd >= 0)
        return false;
    m_folder = folder;
    return true;
}

TWString UniqueInstance::lockPath(const TWString& folder)
{
    return folderOrCurrent(folder) + "/" + kLockFile;
}

TWString UniqueInstance::channelPath(const TWString& folder)
{
    return folderOrCurrent(folder) + "/" + kChannelFile;
}

void UniqueInstance::setChannelBoundHook(void (*hook)(void*), void* context)
{
    g_channelBoundContext = context;
    g_channelBoundHook = hook;
}

void UniqueInstance::setBetweenLooksHook(void (*hook)(void*), void* context)
{
    g_betweenLooksContext = context;
    g_betweenLooksHook = hook;
}

void UniqueInstance::noteHolder(int lockFd)
{
    struct stat st{};
    if (::fstat(lockFd, &st) == 0)
        m_holder = lockHolder(st);
}

bool UniqueInstance::acquire()
{
    if (m_lockFd >= 0)
        return true;
    m_refusal = Refusal::None;
    m_holder = Peer{};
    m_lockProblem.clear();
    m_lockOwner = -1;
    const TWString path = lockPath(m_folder);
    const std::string lockName = "its lock file '" + escapeRawBytes(path.std()) + "'";
    int folder = -1;
    // Whose the entry with the lock's name is: what its owner can do about it differs.
    auto noteOwner = [&] {
        struct stat st{};
        if (folder >= 0 && ::fstatat(folder, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0)
            m_lockOwner = static_cast<long>(st.st_uid);
    };
    // Every refusal says what was met; none lets this process run as if alone. The start
    // says it to the learner: the log file keeps this line.
    auto refuse = [&](Refusal refusal, const std::string& what, const std::string& owner = std::string()) {
        m_refusal = refusal;
        m_lockProblem = lockName + " " + what + (owner.empty() ? "" : " (" + owner + ")");
        noteOwner();
        TW_LOG_DETAIL(LogLevel::Warning, "RT", kClass, "acquire", "The lock " << path << " " << what << ".");
        return false;
    };
    folder = openFolder(m_folder);
    if (folder < 0)
        return refuse(Refusal::Unusable,
                      "cannot be reached: its folder cannot be opened (" + std::string(std::strerror(errno)) + ")");
    struct FolderCloser {
        int& fd;
        ~FolderCloser()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    int folderFd = folder;
    FolderCloser closer{folderFd};
    // Not for others to write; a lock another user of the folder made is taken by reading it.
    // No open waits (a FIFO put in its place) or follows a link.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int look = 0; look < kLooks; ++look) {
        int fd = ::openat(folder, kLockFile, O_RDWR | kFlags);
        // Only a name that is not there is made.
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(folder, kLockFile, O_CREAT | O_EXCL | O_RDWR | kFlags, kLockFileMode);
            if (fd < 0 && errno == EEXIST) {
                betweenLooks();
                continue;
            }
        }
        if (fd < 0 && Platform::isPermissionError(errno)) {
            const int denied = errno;
            fd = ::openat(folder, kLockFile, O_RDONLY | kFlags);
            if (fd < 0 && Platform::isPermissionError(errno)) {
                // A file this user may not even read: still the lock of a copy that runs, when one holds it.
                struct stat st{};
                if (::fstatat(folder, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    m_holder = lockHolder(st);
                // The list of locks shows only the holders this process can see.
                m_refusal = m_holder.pid > 0 ? Refusal::Held : Refusal::CannotOpen;
                const std::string owner = Platform::ownerAndMode(path.std());
                m_lockProblem = lockName + " cannot be opened (" + std::strerror(denied) +
                    (owner.empty() ? "" : "; " + owner) + ")";
                noteOwner();
                TW_LOG_DETAIL(LogLevel::Warning, "RT", kClass, "acquire",
                              "The lock " << path << " cannot be opened (" << std::strerror(denied) << "): "
                                          << (m_holder.pid > 0
                                                  ? "process " + std::to_string(m_holder.pid) + " holds it."
                                                  : std::string("no process seen holds it.")));
                return false;
            }
        }
        if (fd < 0) {
            const int error = errno;
            betweenLooks();
            // What has the name now, not followed.
            struct stat seen{};
            if (::fstatat(folder, kLockFile, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                return refuse(Refusal::Unusable,
                              "cannot be opened (" + std::string(std::strerror(error)) + ") or looked at (" +
                                  std::strerror(errno) + ")");
            }
            if (!S_ISREG(seen.st_mode))
                return refuse(Refusal::NotAFile, std::string("is ") + kindOf(seen.st_mode) + ", not a regular file",
                              Platform::ownerAndMode(path.std()));
            // A file now where the open met something else: it changed between the looks.
            if (error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV)
                continue;
            return refuse(Refusal::Unusable, "cannot be opened (" + std::string(std::strerror(error)) + ")",
                          Platform::ownerAndMode(path.std()));
        }
        struct stat opened{};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            return refuse(Refusal::Unusable, "cannot be looked at (" + std::string(std::strerror(error)) + ")");
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            return refuse(Refusal::NotAFile, std::string("is ") + kindOf(opened.st_mode) + ", not a regular file",
                          Platform::ownerAndMode(path.std()));
        }
        // A second name of another file (a store of the folder, say): its mode is not the
        // lock's to change, and the lock is not one file's alone.
        if (opened.st_nlink > 1) {
            ::close(fd);
            return refuse(Refusal::NotAFile,
                          "is a hard link: the file has " + std::to_string(opened.st_nlink) +
                              " names, and the lock's must be its only one",
                          Platform::ownerAndMode(path.std()));
        }
        int r;
        do
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                m_refusal = Refusal::Held;
                noteHolder(fd);
                ::close(fd);
                return false;
            }
            ::close(fd);
            return refuse(Refusal::Unusable, "cannot be locked (" + std::string(std::strerror(error)) + ")");
        }
        betweenLooks();
        // The lock holds only while the name is still this file's: one removed or renamed
        // meanwhile would leave the next start a file of its own to lock.
        struct stat now{};
        if (::fstatat(folder, kLockFile, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev ||
            now.st_ino != opened.st_ino || ::fstat(fd, &opened) != 0 || opened.st_nlink != 1) {
            ::close(fd);
            continue;
        }
        keepLockMode(fd);
        m_lockFd = fd;
        m_folderFd = folder;
        folderFd = -1;
        {
            std::lock_guard<std::mutex> lock(g_holderMutex);
            g_holder = this;
        }
        openChannel();
        return true;
    }
    return refuse(Refusal::Unusable, "changed each of the " + std::to_string(kLooks) +
                                         " times it was looked at, so that no copy can know it holds it");
}

bool UniqueInstance::openChannel()
{
    sockaddr_un address;
    if (!fillAddress(address, m_folderFd, m_folder))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // We hold the lock: a socket file left there is from an instance that died.
    if (::unlinkat(m_folderFd, kChannelFile, 0) != 0 && (errno == EPERM || errno == EACCES)) {
        // Another user's, in a folder whose sticky bit keeps each file its maker's.
        const std::string path = channelPath(m_folder).std();
        const std::string owner = Platform::ownerAndMode(path);
        TW_LOG(LogLevel::Warning, "RT", kClass, "openChannel",
               "The channel '" << escapeRawBytes(path) << "' that a copy which ended left "
                               << (owner.empty() ? "" : "(" + owner + ") ")
                               << "cannot be removed by this user, as the folder keeps each file its maker's: a "
                                  "second start on this folder cannot reach this copy until that copy's user starts "
                                  "Tarnwick here again, or whoever looks after this computer removes the file.");
        ::close(fd);
        return false;
    }
    // Bind gives the file the socket's own mode (less the umask): the file is this
    // user's alone from its first moment, and nothing is changed by name afterwards
    // (a name another user of the folder could have pointed elsewhere meanwhile).
    const bool bound =
        ::fchmod(fd, 0600) == 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (bound)
        if (void (*hook)(void*) = g_channelBoundHook.load())
            hook(g_channelBoundContext.load());
    if (!bound || ::listen(fd, 8) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "openChannel",
               "No instance channel at " << channelPath(m_folder) << ": " << std::strerror(errno));
        ::close(fd);
        ::unlinkat(m_folderFd, kChannelFile, 0);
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
    const long uid = peerUid(fd);
    if (uid != static_cast<long>(::getuid())) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "serve", "Refused an instance peer of uid " << uid);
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
    ::unlinkat(m_folderFd, kChannelFile, 0);
}

void UniqueInstance::release()
{
    closeChannel();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
    std::lock_guard<std::mutex> lock(g_holderMutex);
    if (g_holder == this)
        g_holder = nullptr;
}

bool UniqueInstance::findOtherInstance(bool bringToFront)
{
    closePeer();
    m_unanswered.clear();
    const int folder = openFolder(m_folder);
    if (folder < 0) {
        m_unanswered = "its folder cannot be opened (" + TWString(std::strerror(errno)) + ")";
        return false;
    }
    sockaddr_un address;
    const int fd =
        fillAddress(address, folder, m_folder) ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    // A peer whose queue is full does not accept: given up at once.
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(folder);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        const std::string owner = error == EACCES ? Platform::ownerAndMode(channelPath(m_folder).std()) : "";
        m_unanswered = TWString("its channel ") + kChannelFile + " could not be reached (" + std::strerror(error) +
            (owner.empty() ? "" : "; " + owner) + ")";
        return false;
    }
    // Who answers: the copy itself, when the lock's holder could not be seen.
    const Peer peer = peerOf(fd);
    if (m_holder.pid <= 0)
        m_holder = peer;
    // The URL may carry a sign-on token: it goes to a copy of this user only.
    if (peer.uid != static_cast<long>(::getuid())) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "findOtherInstance", "Refused an instance channel of uid " << peer.uid);
        m_unanswered = "its channel is another user's (" + Platform::userName(peer.uid) +
            "), and a copy talks with a copy of its own user only";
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
            m_unanswered = "it did not answer on its channel within " + std::to_string(kSendTimeoutMs / 1000) + " s";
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
    if (!sent)
        m_unanswered = "it did not take the URL";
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
