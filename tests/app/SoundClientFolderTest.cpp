// Where the sound library's client is told to keep its runtime folder: in the cache folder
// only where it would otherwise make one in /tmp; wherever a variable names a folder or a
// server, or a server's folder is linked in the user's configuration, it finds its own.
#include "app/SoundClientFolder.h"
#include "support/TempDir.h"

#include <filesystem>
#include <map>

using namespace TW;
namespace fs = std::filesystem;

namespace {

class SoundClientFolder : public TWTest::TempDir {};

TEST_F(SoundClientFolder, OnlyWhereTheClientWouldMakeOneInTmp)
{
    const std::string home = path("home"), elsewhere = path("elsewhere"), cache = path("data/cache");
    fs::create_directories(home + "/.config/pulse");
    fs::create_directories(elsewhere + "/pulse");
    fs::create_directories(path("server-run"));
    const std::string ours = cache + "/pulse-1234";
    // What is in the user's configuration folder of the client (~/.config/pulse or
    // $XDG_CONFIG_HOME/pulse): nothing, a link to a server's folder, a link to a folder gone.
    enum class Linked { Nothing, ServerFolder, Gone };
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        Linked home, elsewhere;
        std::string want;
    };
    const Case cases[] = {
        {"no variable, nothing linked: the client would make one in /tmp", {}, Linked::Nothing, Linked::Nothing, ours},
        {"variables set empty count as unset",
         {{"XDG_RUNTIME_DIR", ""}, {"PULSE_SERVER", ""}, {"PULSE_RUNTIME_PATH", ""}},
         Linked::Nothing,
         Linked::Nothing,
         ours},
        {"a link whose folder is gone is made anew in /tmp", {}, Linked::Gone, Linked::Nothing, ours},
        {"the session's runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1234"}}, Linked::Nothing, Linked::Nothing, ""},
        {"a runtime folder the user chose", {{"PULSE_RUNTIME_PATH", "/srv/pulse"}}, Linked::Nothing, Linked::Nothing, ""},
        {"a server the user named", {{"PULSE_SERVER", "unix:/srv/pulse/native"}}, Linked::Nothing, Linked::Nothing, ""},
        {"a running server's folder linked in ~/.config/pulse", {}, Linked::ServerFolder, Linked::Nothing, ""},
        {"XDG_CONFIG_HOME's folder holds the server's link",
         {{"XDG_CONFIG_HOME", elsewhere}},
         Linked::Nothing,
         Linked::ServerFolder,
         ""},
        {"XDG_CONFIG_HOME is where the client looks, not the home's",
         {{"XDG_CONFIG_HOME", elsewhere}},
         Linked::ServerFolder,
         Linked::Nothing,
         ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [config, linked] : {std::pair{home + "/.config/pulse", c.home}, {elsewhere + "/pulse", c.elsewhere}}) {
            const fs::path link = config + "/0123456789abcdef-runtime";
            fs::remove(link);
            if (linked != Linked::Nothing)
                fs::create_directory_symlink(linked == Linked::ServerFolder ? path("server-run") : path("gone"), link);
        }
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(soundClientRuntimeFolder(env, home, cache, 1234), c.want);
    }
    // Without a home or a cache folder nothing is given.
    const auto none = [](const char*) -> const char* { return nullptr; };
    EXPECT_EQ(soundClientRuntimeFolder(none, "", cache, 1234), "");
    EXPECT_EQ(soundClientRuntimeFolder(none, path("nohome"), "", 1234), "");
    EXPECT_EQ(soundClientRuntimeFolder(none, path("nohome"), cache, 1234), ours);
}

} // namespace
