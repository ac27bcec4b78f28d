#include "app/SoundClientFolder.h"

#include "foundation/ExitHandlers.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace TW {

namespace {

bool isSet(const char* value)
{
    return value && *value;
}

// The client library's folder in the user's configuration, where it links its runtime folder.
std::string clientConfigFolder(const std::function<const char*(const char*)>& env, const std::string& home)
{
    if (const char* config = env("XDG_CONFIG_HOME"); isSet(config))
        return std::string(config) + "/pulse";
    return home.empty() ? std::string() : home + "/.config/pulse";
}

// A runtime folder linked there that is still a folder: a server's (or one made before).
bool runtimeFolderLinked(const std::string& configFolder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(configFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view suffix = "-runtime";
        std::error_code kind;
        if (name.size() > suffix.size() && name.ends_with(suffix) && fs::is_directory(it->path(), kind))
            return true;
    }
    return false;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); isSet(home))
        return home;
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

void removeWhenEmpty(std::string folder)
{
    std::error_code error;
    // Fails, and keeps it, while anything is in it (a server started from here runs on).
    std::filesystem::remove(folder, error);
}

} // namespace

std::string soundClientRuntimeFolder(const std::function<const char*(const char*)>& env, const std::string& home,
                                     const std::string& cacheFolder, unsigned uid)
{
    for (const char* name : {"PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "PULSE_SERVER"})
        if (isSet(env(name)))
            return "";
    const std::string config = clientConfigFolder(env, home);
    if (config.empty() || cacheFolder.empty() || runtimeFolderLinked(config))
        return "";
    // One for each user: a data folder may be shared, and the library takes only its own.
    return cacheFolder + "/pulse-" + std::to_string(uid);
}

std::string keepSoundClientFilesIn(const std::string& cacheFolder)
{
    const std::string folder =
        soundClientRuntimeFolder([](const char* name) { return std::getenv(name); }, homeFolder(), cacheFolder, ::getuid());
    if (folder.empty() || ::setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1) != 0)
        return "";
    registerExitHandler(std::make_unique<FuncHandleGA<void, std::string>>(&removeWhenEmpty, folder));
    return folder;
}

} // namespace TW
