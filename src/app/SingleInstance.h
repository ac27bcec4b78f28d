#pragma once
// One copy of the program per data folder, and the hand-off of a product URL
// from a second start to the first.
//
// The unique-instance name (AppSequencer::uniqueInstanceName) names a lock file
// in a shared lock folder, held with flock for the process's life; a second
// start that finds it locked is the second instance. The first instance also
// listens on a Unix socket in a per-user folder of mode 0700: a second start of
// the same user connects, asks the window to come to the front and hands over
// its URL. Only peers of the same uid are heard and a frame of 1024 bytes or
// more is refused before it is read. The accepting thread posts what it hears
// to the desktop's message queue, so the main window sees it on the main thread
// as an activation request and a copy-data message tagged 'OURL'.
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

    // True when the name is the current one; false while the lock is held (the
    // name cannot change then); otherwise takes the name.
    bool setName(const TWString& name);
    const TWString& name() const { return m_name; }

    // True when this process holds the lock now (and listens on the channel);
    // false when another process holds it or refuses us access to it. Any other
    // failure lets this process run as if alone (true, no lock).
    [[nodiscard]] bool acquire();
    bool holdsLock() const { return m_lockFd >= 0; }

    // Connects to the other instance's channel and, with bringToFront, asks its
    // window to come back and to the front. False when no instance listens or it
    // does not accept at once.
    bool findOtherInstance(bool bringToFront);
    // Hands the URL to the instance found; false when it was refused or not
    // answered within 10000 ms.
    bool sendURL(const TWString& url);

    // The window that the channel's messages are for; the channel itself lives
    // from acquire to release.
    bool publishWindow(IWindow* window);
    void withdrawWindow();
    IWindow* publishedWindow() const { return m_window; }

    // Stops the channel and closes the lock (before a re-execution).
    void release();

    // Where the files go (tests): the shared lock folder and the per-user
    // channel folder's parent; empty restores the defaults. Returns the previous pair.
    static std::pair<TWString, TWString> setFolders(const TWString& lockFolder, const TWString& channelParent);
    // The lock file and the channel's socket of a name.
    static TWString lockPath(const TWString& name);
    static TWString channelPath(const TWString& name);

private:
    bool openChannel();
    void closeChannel();
    void serve();
    void serveConnection(int fd);
    void closePeer();

    TWString m_name;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_peerFd = -1;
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
