#pragma once
// One copy of the program per data folder, and the hand-off of a product URL
// from a second start to the first.
//
// The lock is the file "Tarnwick.lock" in the data folder itself, held with flock
// for the process's life: only those who may use the folder reach it, the kernel
// lets go of it when the process ends however it ends, and a second start that
// finds it locked is the second instance. The file is readable by all and writable
// by its owner only (flock needs no more than reading), whatever the umask of the
// user who made it; it stays in the folder. The first instance also listens on the
// Unix socket "Tarnwick.sock" in the same folder (made with mode 0600, removed when
// the instance lets go): a second start of the same user connects, asks the window
// to come to the front and hands over its URL.
// Each side hears only a peer of its own uid, and a frame of 1024 bytes or more is
// refused before it is read. The accepting thread posts what it hears to the
// desktop's message queue, so the main window sees it on the main thread as an
// activation request and a copy-data message tagged 'OURL'. Nothing goes into the
// system's temporary folder.
//
// A frame is {tag, length, bytes} with both numbers 32-bit in host order; the
// receiver answers every frame it accepted with one byte.
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace TW {

class IWindow;
class LayeredConfigFile;

class UniqueInstance {
public:
    static constexpr std::uint32_t kUrlTag = 0x4C52554F;      // "OURL" in memory order
    static constexpr std::uint32_t kActivateTag = 0x56544341; // "ACTV" in memory order
    static constexpr std::uint32_t kMaxFrame = 1024;         // frames this long or longer are refused
    static constexpr int kSendTimeoutMs = 10000;

    UniqueInstance();
    // Withdraws the window and closes the channel and the lock.
    ~UniqueInstance();
    UniqueInstance(const UniqueInstance&) = delete;
    UniqueInstance& operator=(const UniqueInstance&) = delete;

    static constexpr const char* kLockFile = "Tarnwick.lock";
    static constexpr const char* kChannelFile = "Tarnwick.sock";

    // True when the name is the current one; false while the lock is held (the
    // name cannot change then); otherwise takes the name. The name is what the log
    // calls the instance; the folder decides which instance it is.
    bool setName(const TWString& name);
    const TWString& name() const { return m_name; }
    // The data folder whose copy this is (false while the lock is held).
    bool setFolder(const TWString& folder);
    const TWString& folder() const { return m_folder; }

    // True when this process holds the folder's lock now (and listens on the
    // channel); false when another process holds it, its file cannot be opened, is
    // no regular file or cannot be used (refusal says which). Never waits: a FIFO in
    // the lock's place is refused, not opened for good. Only a name that is not there
    // is made; an entry that changed between two looks is looked at again, a few
    // times. No failure lets this process run as if alone.
    [[nodiscard]] bool acquire();
    bool holdsLock() const { return m_lockFd >= 0; }

    enum class Refusal {
        None,
        // Another process holds the lock.
        Held,
        // This user cannot open the lock file, and no process this one sees holds it.
        CannotOpen,
        // Something else than a regular file has the lock's name (a FIFO, a link, a
        // folder, a socket, a device), or a second name of another file (a hard link).
        NotAFile,
        // Any other failure: the folder or the file cannot be reached, opened or locked,
        // or the name kept changing.
        Unusable,
    };
    Refusal refusal() const { return m_refusal; }
    // A process of the other copy: the lock's holder, or the one behind the channel
    // (-1 where it is not known).
    struct Peer {
        long pid = -1;
        long uid = -1;
    };
    const Peer& holder() const { return m_holder; }
    // Why the lock file cannot be used, with its owner and mode where it is there
    // (refusals CannotOpen, NotAFile and Unusable).
    const TWString& lockProblem() const { return m_lockProblem; }
    // The user who owns what has the lock's name, when it was refused (-1 where unknown).
    long lockOwner() const { return m_lockOwner; }

    // Connects to the other instance's channel and, with bringToFront, asks its
    // window to come back and to the front. False when no instance listens or it
    // does not accept at once; unanswered() then says why.
    bool findOtherInstance(bool bringToFront);
    // Hands the URL to the instance found; false when it was refused or not
    // answered within 10000 ms.
    bool sendURL(const TWString& url);
    // Why the last findOtherInstance or sendURL reached no copy ("" when it did).
    const TWString& unanswered() const { return m_unanswered; }

    // The window that the channel's messages are for; the channel itself lives
    // from acquire to release.
    bool publishWindow(IWindow* window);
    void withdrawWindow();
    IWindow* publishedWindow() const { return m_window; }

    // Stops the channel and closes the lock (before a re-execution).
    void release();

    // The lock file and the channel's socket of a data folder.
    static TWString lockPath(const TWString& folder);
    static TWString channelPath(const TWString& folder);

    // Tests hold the start here: the channel's socket is bound in the folder, not yet listening.
    static void setChannelBoundHook(void (*hook)(void*), void* context);
    // Tests change the lock's name here: after an open that failed, before the name is
    // looked at, and after the lock is taken, before the name is looked at again.
    static void setBetweenLooksHook(void (*hook)(void*), void* context);

private:
    bool openChannel();
    void noteHolder(int lockFd);
    void closeChannel();
    void serve();
    void serveConnection(int fd);
    void closePeer();

    TWString m_name;
    TWString m_folder;
    // The folder, open while the lock is held: the channel is reached through it
    // however long its path is.
    int m_folderFd = -1;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_peerFd = -1;
    Refusal m_refusal = Refusal::None;
    Peer m_holder;
    TWString m_lockProblem;
    long m_lockOwner = -1;
    TWString m_unanswered;
    IWindow* m_window = nullptr;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping{false};
};

// Lets go of the process's lock and channel (self-update calls it before it
// re-executes the program); nothing when none is held.
void releaseInstanceLock();

// The product URL "tarnwick:<command>[/?]name=value&...": false unless the
// scheme is "tarnwick" (any case) and a command follows. A parameter without a
// value maps to the null value.
[[nodiscard]] bool parseOpenURL(const TWString& url, TWString& command, VDictionary& parameters);
// The URL with the value of its "token" parameter replaced by asterisks.
TWString maskUrlToken(const TWString& url);

// Runs the URL's command: "doSSO" stores its token as [UserConfig] SSOToken in
// the session layer of the configuration (never the file) and, when
// postLogin is set, posts "IAdmin"/"SSOLogin" with the token. Only logs otherwise.
void handleOpenURL(const TWString& url, LayeredConfigFile& config, bool postLogin);

} // namespace TW
