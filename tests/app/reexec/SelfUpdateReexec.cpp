// A program that goes through the self-update path for real: at its first
// start its updater reports a new version installed, so it re-executes its own
// program file; the second start checks what it was given (only the base name,
// and "-S" when running as a service) and that no descriptor above 2 survived.
// Exit code 0 when all holds.
#include "app/AppHooks.h"
#include "app/AppSequencer.h"
#include "app/IAppFramework.h"
#include "foundation/ScopedInstall.h"
#include "graphics/VideoCard.h"
#include "runtime/WindowServices.h"
#include "runtime/PlatformUtilities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace TW;

namespace {

// Both variables carry state across the re-execution, since no memory survives it. The presence of
// the first picks the branch in main, and the second holds the program path of the first start for
// the second to compare with.
const char* kStage = "TW_REEXEC_STAGE";
const char* kFirstPath = "TW_REEXEC_PATH";

class Installed : public IAppUpdate {
public:
    Installed() : IAppUpdate(Scripted{}) {}
    void Start() override {}
    // The text and the false result come at the very first call, and state() already says
    // Complete, so there is no progress to wait for.
    bool waitForProgress(std::int32_t, TWString& text) override
    {
        text = "A new version has been installed.";
        return false;
    }
    std::int32_t state() const override { return Complete; }
    std::int32_t manualUpdateKind() const override { return 0; }
    void shutdownUpdateServices(bool) override {}
};

class Sequencer : public AppSequencer {
public:
    // The service flag comes from the environment by way of main, not from argv, so a "-S" seen at
    // the second start was added on the way there.
    Sequencer(int argc, char** argv, bool service) : AppSequencer(nullptr, argc, argv) { m_runAsService = service; }
    bool isAlreadyRunning(const TWString&) override { return false; }
    std::unique_ptr<IRTSplashScreen> createSplashScreen() override { return nullptr; }
    void createNetwork(IRTSplashScreen*, IAppFramework&) override {}
    std::unique_ptr<IWindow> createWindow(const TWString&, std::int32_t, std::int32_t) override { return nullptr; }
    // This override and execUpdater pass straight on to the code under test. The other overrides
    // return fixed answers or do nothing, so no window, sound or network is needed.
    bool checkForUpdate(IRTSplashScreen* splash) override { return runUpdateCheck(splash); }
    bool execUpdater(const TWString& folder, const TWString& name) override { return execProgram(folder, name); }
    std::unique_ptr<AVideoCard> createVideoCardObj(IWindow*, bool) override { return nullptr; }
    std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer(IWindow*, const std::vector<TWString>&) override
    {
        return nullptr;
    }
    bool loadInitialScene() override { return true; }
    std::unique_ptr<IAppFramework> createApplication(const TWString&) override { return nullptr; }
};

int fail(const std::string& why)
{
    std::fprintf(stderr, "FAIL: %s\n", why.c_str());
    return 1;
}

// Reading the directory takes a descriptor of its own, which shows up in the listing and is left
// out by number. If the directory can't be opened, the result is {-1} and not an empty list, so
// the caller fails instead of taking it for a pass.
std::vector<int> openDescriptorsAbove2()
{
    std::vector<int> open;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return {-1};
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own)
            open.push_back(fd);
    }
    ::closedir(fds);
    return open;
}

std::string selfPath()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    const bool service = std::getenv("TW_REEXEC_SERVICE") != nullptr;
    TWString folder, name;
    getProgramFolder(folder, name);
    // The stage must be set before the re-execution. Without it the second start would take this
    // branch too, and the program would start itself over and over.
    if (!std::getenv(kStage)) {
        ::setenv(kStage, "2", 1);
        ::setenv(kFirstPath, selfPath().c_str(), 1);
        // Descriptors the new start must not inherit: a file and both ends of a pipe.
        const int file = ::open("/dev/null", O_RDONLY);
        // Neither open nor pipe asks for close-on-exec, so these descriptors would pass to the new
        // start unless something closes or marks them.
        int ends[2];
        // The test against 3 catches a failed open (-1) and also a file that landed on 0 to 2,
        // which the later check doesn't look at.
        if (file < 3 || ::pipe(ends) != 0)
            return fail("could not open the descriptors to leak");
        ScopedInstall<AppUpdateFactory> updates(&setAppUpdateFactory, AppUpdateFactory([](const AConfigFile*, int) {
            return CountedPointer<IAppUpdate>(makeCounted<Installed>());
        }));
        int released = 0;
        ScopedInstall<InstanceLockRelease> lock(&setInstanceLockRelease, InstanceLockRelease([&] { ++released; }));
        Sequencer sequencer(argc, argv, service);
        if (!sequencer.checkForUpdate(nullptr))
            return fail("the update check did not ask for a restart");
        // An exec drops whatever still sits in the stdio buffers, so they are written out first.
        std::fflush(nullptr);
        sequencer.execUpdater(folder, name);
        return fail("the re-execution returned (lock released " + std::to_string(released) + " times)");
    }

    // The second start.
    std::printf("second start: argc=%d", argc);
    for (int i = 0; i < argc; ++i)
        std::printf(" [%s]", argv[i]);
    std::printf("\n");
    const std::vector<std::string> expected =
        service ? std::vector<std::string>{name.std(), "-S"} : std::vector<std::string>{name.std()};
    // The whole list is compared, so a surplus argument fails as well. With the service flag argc
    // must be 2, otherwise 1.
    if (std::vector<std::string>(argv, argv + argc) != expected)
        return fail("unexpected arguments");
    const char* first = std::getenv(kFirstPath);
    // The comparison goes through /proc/self/exe because argv[0] holds just the base name and
    // can't tell two folders apart.
    if (!first || selfPath() != first)
        return fail("not the same program file");
    const std::vector<int> open = openDescriptorsAbove2();
    if (!open.empty())
        return fail("descriptor " + std::to_string(open.front()) + " survived the re-execution");
    std::printf("ok\n");
    return 0;
}
