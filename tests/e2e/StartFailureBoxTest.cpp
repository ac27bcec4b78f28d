// A start that fails, as a learner meets it: the program on a data folder without
// a login scene, on an X server of the test's own (with and without a window
// manager) and headless; and the program's own message box, which stands in where
// SDL's box cannot be shown (a bare X server has none of the bitmap fonts SDL asks
// for), answered by keys, a click and a quit.
#include "platform/Desktop.h"
#include "platform/MessageBoxWindow.h"
#include "platform/TextLines.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/XServer.h"
#include "support/XWindows.h"

#include <SDL.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace TW;
using TWTest::runCommand;
using TWTest::XServer;

namespace {

const char* const kCaption = "Error displaying login scene.";
const char* const kOffline = "[AppConfig]\nGoOnline = false\nAllowListeners = false\nUdpPort = 0\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The program started on a data folder, its standard error in the folder's "stderr".
class Program {
public:
    Program(const std::string& folder, const std::string& display) : m_folder(folder)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open("/dev/null", O_WRONLY);
            const int err = ::open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::setenv("ALSOFT_DRIVERS", "null", 1);
            if (display.empty()) {
                ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            } else {
                ::setenv("SDL_VIDEODRIVER", "x11", 1);
                ::setenv("DISPLAY", display.c_str(), 1);
            }
            ::execl(TW_PROGRAM, TW_PROGRAM, "-d", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit code once the program ended (-1 when it did not within the seconds given,
    // or ended by a signal).
    int wait(int seconds = 120)
    {
        int status = 0;
        m_ended = TWTest::waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, seconds);
        return m_ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string standardError() const { return readFile(m_folder + "/stderr"); }
    std::string log() const { return readFile(m_folder + "/Tarnwick.log"); }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_ended = false;
};

// The window's pixels as 8-bit RGB.
std::string pixelsOf(const XServer& x, const std::string& id)
{
    return x.run("xwd -silent -id " + id + " | convert xwd:- -depth 8 rgb:-");
}

void expectLooksLikeABox(const XServer& x, const std::string& id)
{
    const std::string info = x.run("xwininfo -id " + id);
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    const std::string rgb = pixelsOf(x, id);
    ASSERT_GT(rgb.size(), 300u * 100u * 3u) << "a box of at least 300 x 100";
    std::size_t light = 0, dark = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int sum = static_cast<unsigned char>(rgb[i]) + static_cast<unsigned char>(rgb[i + 1]) +
            static_cast<unsigned char>(rgb[i + 2]);
        light += sum > 600;
        dark += sum < 200;
    }
    // A light box with text on it.
    EXPECT_GT(light, rgb.size() / 3 / 2);
    EXPECT_GT(dark, 300u);
}

// A folder that keeps the program off the network and holds no login scene.
std::string offlineFolder(const TWTest::TempFolder& dir)
{
    writeFile(dir.path() + "/TW.Ini", kOffline);
    return dir.path();
}

// The program on an empty folder under the server: the box comes; OK tries again (a
// second box), Cancel ends the start with 6.
void failingStartUnder(const XServer& x)
{
    TWTest::TempFolder dir;
    Program program(offlineFolder(dir), x.display());
    const std::string first = TWTest::findViewableWindow(x.display(), kCaption);
    ASSERT_FALSE(first.empty()) << program.standardError();
    expectLooksLikeABox(x, first);
    TWTest::pressKeys(x.display(), first, "Return");
    ASSERT_TRUE(TWTest::windowGone(x.display(), first)) << "Return did not answer the box";
    ASSERT_TRUE(TWTest::waitUntil([&] { return count(program.log(), "Unable to download login scene.") == 2; }))
        << program.log();
    const std::string second = TWTest::findViewableWindow(x.display(), kCaption);
    ASSERT_FALSE(second.empty());
    TWTest::pressKeys(x.display(), second, "Escape");
    EXPECT_EQ(program.wait(), 6);
    EXPECT_EQ(program.log().find("could not be shown"), std::string::npos) << "SDL's or the program's box showed";
}

// A TCP port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 1;
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace

TEST(StartFailureBox, AnOfflineFolderWithoutALoginSceneFailsAtOnceSayingWhy)
{
    TWTest::TempFolder dir;
    const std::string folder = offlineFolder(dir);
    Program program(folder, "");
    // How soon it ends is bench_start_failure's figure.
    EXPECT_EQ(program.wait(), 6);
    const std::string cause = "The login scene 'Main.TarnwickLogin' could not be found: no store of the data folder '" +
        folder + "' holds its file TW\\Main\\TarnwickLogin.irt";
    for (const std::string& text : {program.standardError(), program.log()}) {
        EXPECT_NE(text.find(cause), std::string::npos) << text;
        // Nothing was asked of the network, so nothing waited for it.
        EXPECT_NE(text.find("and the network is off."), std::string::npos);
        EXPECT_EQ(text.find("did not answer"), std::string::npos);
        EXPECT_EQ(text.find("Check your network connection"), std::string::npos);
    }
}

TEST(StartFailureBox, AServerThatDoesNotAnswerIsNamed)
{
    TWTest::TempFolder dir;
    const int port = closedPort();
    writeFile(dir.path() + "/TW.Ini", "[AppConfig]\nGoOnline = true\nAllowListeners = false\nUdpPort = 0\n"
                                      "NSHost = 127.0.0.1\nNSPort = " +
                                          std::to_string(port) + "\n");
    Program program(dir.path(), "");
    EXPECT_EQ(program.wait(), 6);
    const std::string text = program.standardError();
    EXPECT_NE(text.find("could not be found: no store of the data folder"), std::string::npos) << text;
    EXPECT_NE(text.find("and the Supervisor service did not answer ("), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1 (" + std::to_string(port) + ")"), std::string::npos) << text;
    // Here the network is part of it: the box says to check it.
    EXPECT_NE(text.find("Check your network connection and try again."), std::string::npos) << text;
}

TEST(StartFailureBox, ShowsOnX11WithoutAWindowManager)
{
    XServer x(false);
    ASSERT_FALSE(x.display().empty());
    failingStartUnder(x);
}

TEST(StartFailureBox, ShowsOnX11WithAWindowManager)
{
    XServer x(true);
    ASSERT_FALSE(x.display().empty());
    ASSERT_TRUE(x.managed()) << "evilwm did not start (scripts/setup installs it)";
    failingStartUnder(x);
}

TEST(StartFailureBox, OwnBoxLayoutFitsTheTextAndTheButtons)
{
    const std::string text = "The login scene 'Main.TarnwickLogin' could not be found: no store of the data folder "
                             "'/home/learner/a-rather-long-folder-name-without-blanks-that-must-be-broken-somewhere' "
                             "holds its file.\n\nHit OK to try again, or Cancel to exit.";
    const Platform::MessageBoxLayout box = Platform::layoutMessageBox(kCaption, text, 2);
    ASSERT_EQ(box.buttons.size(), 2u);
    EXPECT_EQ(box.buttons[0].label, "OK");
    EXPECT_EQ(box.buttons[1].label, "Cancel");
    EXPECT_GT(box.lines.size(), 3u);
    EXPECT_EQ(box.lines.back(), "Hit OK to try again, or Cancel to exit.");
    // Every line within the box, measured as it is drawn.
    const Platform::MeasuringContext measuring;
    cairo_select_font_face(measuring.get(), "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(measuring.get(), 13.5);
    for (const std::string& line : box.lines) {
        cairo_text_extents_t e;
        cairo_text_extents(measuring.get(), line.c_str(), &e);
        EXPECT_LE(box.textLeft + e.x_advance, box.width) << line;
    }
    // The buttons: side by side, right-aligned, below the text, inside the box.
    const int textBottom = box.textTop + static_cast<int>(box.lines.size()) * box.lineHeight;
    EXPECT_LE(box.buttons[0].left + box.buttons[0].width, box.buttons[1].left);
    for (const auto& b : box.buttons) {
        EXPECT_GE(b.top, textBottom);
        EXPECT_LE(b.top + b.height, box.height);
        EXPECT_LE(b.left + b.width, box.width);
    }

    // A text far longer than a screen is cut to the box's largest height.
    const Platform::MessageBoxLayout huge = Platform::layoutMessageBox("Tarnwick - Error", std::string(20000, 'x'), 1);
    EXPECT_LE(huge.height, 560);
    EXPECT_EQ(huge.lines.back().substr(huge.lines.back().size() - 4), " ...");
    EXPECT_EQ(huge.buttons.size(), 1u);
}

TEST(StartFailureBox, OwnBoxAnswersKeysAClickAndAQuit)
{
    XServer x(false);
    ASSERT_FALSE(x.display().empty());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(Platform::startVideo());
    ASSERT_TRUE(Platform::hasDisplay());
    struct Case {
        const char* what;
        int kind;
        const char* keys; // null: clicks the second button; "quit": a quit is posted
        int answer;
    };
    const Case cases[] = {
        {"Escape", 2, "Escape", Platform::ButtonId::Cancel},
        {"Return", 2, "Return", Platform::ButtonId::Ok},
        {"Tab, then Return", 2, "Tab Return", Platform::ButtonId::Cancel},
        // A box whose first choice cannot help starts on the second.
        {"Return, the second button the default", 2 | Platform::kBoxDefaultSecond, "Return",
         Platform::ButtonId::Cancel},
        {"Tab back to the first, then Return", 2 | Platform::kBoxDefaultSecond, "Tab Return", Platform::ButtonId::Ok},
        {"Right, Right, Space", 4, "Right Right space", Platform::ButtonId::Cancel},
        {"a click on No", 3, nullptr, Platform::ButtonId::No},
        {"a quit", 4, "quit", Platform::ButtonId::Cancel},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string caption = "Box " + std::to_string(++n);
        const std::string text = "Answer me, caf\xC3\xA9.";
        auto driver = std::async(std::launch::async, [&] {
            const std::string id = TWTest::findViewableWindow(x.display(), caption);
            if (id.empty()) {
                Platform::postQuitMessage();
                return std::string("no box");
            }
            // Each action once, as a learner gives it.
            const std::string keys = c.keys ? c.keys : "";
            if (!c.keys) {
                const Platform::MessageBoxLayout layout = Platform::layoutMessageBox(caption, text, c.kind);
                const auto& b = layout.buttons[1];
                x.run("timeout 10 xdotool mousemove --sync --window " + id + " " +
                      std::to_string(b.left + b.width / 2) + " " + std::to_string(b.top + b.height / 2) +
                      " click 1 2>&1");
            } else if (keys == "quit") {
                Platform::postQuitMessage();
            } else {
                TWTest::pressKeys(x.display(), id, keys);
            }
            if (TWTest::windowGone(x.display(), id))
                return id;
            // A box the action did not close is ended, so that the test fails rather than hangs.
            Platform::postQuitMessage();
            return std::string("not closed");
        });
        std::string error;
        EXPECT_EQ(Platform::showOwnMessageBox(nullptr, caption, text, c.kind, error), c.answer) << error;
        const std::string driven = driver.get();
        EXPECT_NE(driven, "no box");
        EXPECT_NE(driven, "not closed");
        // A quit stays posted for the main loop.
        EXPECT_EQ(Platform::quitRequested(), std::string(c.keys ? c.keys : "") == "quit");
        Platform::clearQuitRequest();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    Platform::stopVideo();
}
