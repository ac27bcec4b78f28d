/*
 * Loads a scene from a folder store, steps it through the runtime's frame with a hand-set clock,
 * and saves, prints or traces the result. Each command turns its arguments into RunOptions through
 * readOptions, passing a callback for the ones only it knows. Unless render hands a plain file to
 * renderGraphFile, the command then builds an OffscreenScene and calls load() before running
 * frames or looking up nodes. That object installs its clock and graphics system through global
 * setters, so code asking the application clock gets m_clock. Bad arguments end in badCommandLine;
 * failures to load or write return 1.
 */
#include "SceneRun.h"

#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "audio/TWAudioEngine.h"
#include "foundation/AppClock.h"
#include "foundation/IException.h"
#include "graphics/PixelFormat.h"
#include "runtime/DisplaySettings.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "ui/UIScreenComponent.h"
#include "visuals/PrintTarnwickBook.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace TwScene {
using namespace TW;

namespace {

// A display that never changes mode: the screen canvas lives offscreen.
class OffscreenCard : public AVideoCard {
public:
    // The size and pixel format are fixed here for good, since the overrides below refuse every
    // change of mode.
    OffscreenCard(std::int32_t width, std::int32_t height)
    {
        m_width = width;
        m_height = height;
        m_pixelFormat = PixelFormat::kPix32;
    }
    std::int32_t testMode(std::int32_t, std::int32_t, std::int32_t) override { return VideoModeResult::Failed; }
    std::int32_t SetFullScreenMode(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return VideoModeResult::Failed;
    }
    // Answers Ok where the calls above answer Failed: no mode was ever changed, so there is
    // nothing to undo.
    std::int32_t restoreDisplayMode() override { return VideoModeResult::Ok; }
    bool supportsModeChange() const override { return false; }
    bool updateVideoData() override { return true; }
};

// Returns the exit code 1 so that a command can write "return fail(...)"; a bad command line goes
// through badCommandLine instead.
int fail(const std::string& text)
{
    std::fprintf(stderr, "twscene: %s\n", text.c_str());
    return 1;
}

// Sets width and height only on success, so a refused text leaves the defaults in place.
// "1024x768" gives three conversions with 'x' between them; "1024x" gives two and "1024X768" has
// the wrong separator, so both are refused. Each side must be from 1 to 8192.
bool parseSize(const std::string& text, std::int32_t& width, std::int32_t& height)
{
    char x = 0;
    int w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return false;
    width = w;
    height = h;
    return true;
}

// Accepts a whole decimal number from low to high, both included, and leaves out alone otherwise.
bool parseCount(const std::string& text, long low, long high, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol reads an empty text as 0, hence the separate test for it. The test of *end refuses
    // trailing characters such as "12ms". A number too large for long comes back clamped to the
    // type's limit, which the callers' ranges then refuse.
    if (text.empty() || !end || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

// Booleans print as 1 or 0. Both floating types go through %g, which keeps six significant digits:
// 0.1 held as a float prints as "0.1", and 1234567 as "1.23457e+06". A change smaller than that
// does not show in a trace.
std::string valueText(const IVariant& v)
{
    switch (v.type()) {
    case IVariant::TBool:
        return v.toBool() ? "1" : "0";
    case IVariant::TFloat:
    case IVariant::TDouble:
        return std::string(formatString(32, "%g", v.toDouble()));
    default:
        return std::string(v.toString());
    }
}

// Searches the node's own class first and then its parents, so the most derived description of a
// property wins. Only when none of them lists the name does the general lookup by atom decide. The
// node must not be null; tracedText checks that first.
const PropertyDescriptor* propertyOf(ISceneGNode* node, const std::string& name)
{
    const NameAtom atom = NameAtomTable::intern(name);
    for (const ISceneGNodeClassDescription* c = node->GetClassDescription(); c; c = c->parentDescription())
        if (const PropertyDescriptor* d = findPropertyInList(c->properties(), atom))
            return d;
    return findPropertyDescriptor(atom);
}

// Tests a node before its children and finishes one child's subtree before the next, so with
// duplicate names the first in that order is returned. A null start is allowed, which lets
// findNode pass on a group that does not exist.
ISceneGNode* findIn(ISceneGNode* node, NameAtom name)
{
    if (!node)
        return nullptr;
    if (node->name() == name)
        return node;
    if (MGroup* group = node->asGroup())
        for (ISceneGNode* child : group->children())
            if (ISceneGNode* found = findIn(child, name))
                return found;
    return nullptr;
}

} // namespace

const ToolCommandLine::Usage& usage()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The text is written by hand: an option added to a command's parser must be added here
    // too.
    static const ToolCommandLine::Usage kUsage(
        "twscene",
        "usage: twscene eval [--new CLASS] [--set NAME=VALUE[,VALUE...]]... [--get NAME]... [--map-point X,Y]...\n"
        "                    [--color-text TEXT]... [--easing CODE,T,B,C,D]...\n"
        "           makes nodes by class name, sets and prints their properties, maps points, reads colour texts\n"
        "           and evaluates easing equations, in the order given\n"
        "       twscene classes\n"
        "           the node classes --new makes, one a line\n"
        "       twscene render --store DIR [PROJECT.]SCENE --size WxH --png OUT [--frames N] [--frame-ms MS]\n"
        "                      [--freeze NODE]\n"
        "           runs the scene of the folder store offscreen and writes the screen as a PNG\n"
        "       twscene run --store DIR [PROJECT.]SCENE --frame-ms MS --frames N --trace NODE.PROPERTY[,...]\n"
        "                   [--changes-only] [--size WxH] [--realtime]\n"
        "           prints the traced values after every frame (--realtime: frames wait for their time, with sound)\n"
        "       twscene show --store DIR [PROJECT.]SCENE --size WxH [--seconds N] [--trace NODE.PROPERTY[,...]] "
        "[--hover]\n"
        "           runs the scene in a window in real time with the program's input\n"
        "       twscene print --store DIR [PROJECT.]SCENE --group G [--layout N] --pdf FILE\n"
        "           prints the canvases under the group G as a book into the PDF file\n"
        "       twscene text --markup TEXT [--highlight S,E | --select S,E] [--size WxH --png OUT] [--widths]\n"
        "                    [--caret P] [--hit X,Y] [--record-hex] [--window [--seconds N]]\n"
        "                    [--aligned [--halign N] [--valign N]] [--body W,H [--anchor ROW] [--edit]]\n"
        "           styled text runs: drawn, measured, hit and edited\n"
        "Exit 0; 1 when the scene cannot be read or a command threw; 2 on a bad command line.\n");
    return kUsage;
}

int badCommandLine(const std::string& problem)
{
    return usage().bad(problem);
}

// Walks the arguments once, offering each option to the shared ones first and then to the
// command's callback. Each return of false sets problem, and the commands rely on that: an empty
// problem tells them that one of their own required options is absent.
bool readOptions(int argc, char** argv, RunOptions& options,
                 const std::function<bool(const std::string&, const char*)>& other, std::string& problem)
{
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null when the option stands last, so an option that needs a value is not recognised
        // there.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        // Whatever does not begin with "--" is the scene name, and a second one is an error.
        // Values of options never get here because the index is moved past them below.
        if (arg.rfind("--", 0) != 0) {
            if (!options.scene.empty()) {
                problem = "one scene only: " + arg;
                return false;
            }
            options.scene = arg;
            continue;
        }
        // Each alternative stores its value as a side effect, with the comma operator turning the
        // assignment into true. An unusable value, such as "--frames 0", makes its alternative
        // false; the argument then falls through to the callback and, if refused there too, is
        // reported as a bad argument.
        const bool known = value && ((arg == "--store" && (options.store = value, true)) ||
                                     (arg == "--size" && parseSize(value, options.width, options.height)) ||
                                     (arg == "--frame-ms" && parseCount(value, 1, 60000, n) &&
                                      (options.frameMs = static_cast<std::uint32_t>(n), true)) ||
                                     (arg == "--frames" && parseCount(value, 1, 100000, n) &&
                                      (options.frames = static_cast<std::int32_t>(n), true)));
        if (known) {
            ++i;
            continue;
        }
        if (arg == "--freeze" && value) {
            options.freeze.push_back(value);
            ++i;
            continue;
        }
        if (arg == "--realtime") {
            options.realtime = true;
            continue;
        }
        if (other && other(arg, value)) {
            // The callback cannot say whether it used the value, so the options without one are
            // named here. A new flag of that kind must join this list, or the argument after it
            // would be skipped.
            if (value && arg != "--changes-only" && arg != "--hover")
                ++i;
            continue;
        }
        problem = "bad argument " + arg;
        return false;
    }
    // Checked after the loop because the options and the scene name may come in any order.
    if (options.store.empty() || options.scene.empty()) {
        problem = "a store (--store DIR) and a scene are needed";
        return false;
    }
    return true;
}

// The installed clock reads m_clock through this, so the object must stay where it was built; its
// deleted copy operations see to that.
OffscreenScene::OffscreenScene(const RunOptions& options)
    : m_options(options),
      m_clockInstalled(&setAppClockSource, std::function<std::uint32_t()>([this] { return m_clock; })),
      m_graphicsInstalled(&setGraphicsSystem, &m_graphics),
      m_sceneGraphicsInstalled(&setSceneGraphicsSystem, &m_graphics),
      m_audioReports(&TWAudio::setAudioErrorCallback,
                     [](int, const char* text, int code) { std::fprintf(stderr, "twscene: audio: %s (%d)\n", text, code); })
{
    m_graphics.init({"Skia"}, std::make_unique<OffscreenCard>(options.width, options.height));
    if (options.window) {
        // A code other than zero means failure, here and in the offscreen branch, and is thrown
        // because a constructor has no result to return.
        if (const std::int32_t code =
                m_graphics.setWindowedModeFor(options.window, options.width, options.height, PixelFormat::kPix32))
            throw IException(ErrorCode::General, formatString(64, "the window's screen could not be made (%d)", code));
    } else if (const std::int32_t code =
                   m_graphics.setOffscreenMode(options.width, options.height, PixelFormat::kPix32)) {
        throw IException(ErrorCode::General, formatString(64, "the offscreen screen could not be made (%d)", code));
    }
    // Created only once the screen exists, and told the same size as that screen.
    m_runtime = std::make_unique<IRuntime>();
    DisplaySettings display;
    display.width = options.width;
    display.height = options.height;
    m_runtime->Init(display, options.app);
    if (options.window) {
        m_runtime->setMainWindow(options.window);
        options.window->setEventQueue(&m_runtime->eventQueue());
    }
    if (options.realtime) {
        // As start-up does; without a device the scene runs silent.
        auto engine = std::make_unique<TWAudio::TWAudioEngine>();
        // The runtime takes the engine over only when Initialize succeeds. If it returns false or
        // throws an AudioException, the engine is destroyed at the end of this block and the run
        // goes on.
        try {
            if (engine->Initialize(TWString("OpenAL"), 20, TWAudio::AudioFormat{22050, 2, 1, 0, 1}, 1000, 0.005f))
                m_runtime->AdoptAudioWavePlayer(std::move(engine));
        } catch (const TWAudio::AudioException& e) {
            std::fprintf(stderr, "twscene: no audio: %s (%d)\n", e.message(), e.code());
        }
    }
    // readOptions refuses an empty store, so this test matters only to callers that fill in
    // RunOptions themselves.
    if (!options.store.empty())
        AssetStore::addStoreToPath(makeCounted<ASFileSystem>(TWString(options.store), 1000), AssetStore::DefaultPath);
}

OffscreenScene::~OffscreenScene()
{
    if (m_options.window) {
        m_options.window->setEventQueue(nullptr);
        m_runtime->setMainWindow(nullptr);
    }
    // Destroyed by hand because members are otherwise destroyed after this body, which would leave
    // the runtime alive while the graphics system shuts down.
    m_runtime.reset();
    m_graphics.shutdown();
}

bool OffscreenScene::load()
{
    // The last dot separates project and scene: "A.B.C" is scene "C" of project "A.B", and "Main"
    // is scene "Main" of "Tests".
    std::string project = "Tests", name = m_options.scene;
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
        project = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    const NameAtom projectAtom = NameAtomTable::intern(project), nameAtom = NameAtomTable::intern(name);
    m_scene = m_runtime->getSceneGraph(projectAtom, nameAtom);
    // Success from LoadScene is not enough: the scene's state must also have reached Read.
    if (!m_scene || !m_runtime->LoadScene(projectAtom, nameAtom, nullptr, nullptr) ||
        m_scene->loadState() < LoadState::Read) {
        std::fprintf(stderr, "twscene: the scene %s.%s could not be read from %s\n", project.c_str(), name.c_str(),
                     m_options.store.c_str());
        return false;
    }
    m_runtime->postSceneRequest(SceneRequest{m_scene, SceneRequest::Submit});
    for (const std::string& frozen : m_options.freeze) {
        // The cast gives null both for a name that is not found and for a node of another type, so
        // the one message covers both. The scene must be loaded by now, since findNode searches
        // it.
        auto* component = dynamic_cast<UIScreenComponent*>(findNode(frozen));
        if (!component) {
            std::fprintf(stderr, "twscene: no screen component %s to freeze\n", frozen.c_str());
            return false;
        }
        component->freeze();
    }
    return true;
}

void OffscreenScene::run(const std::function<void(std::uint32_t ms)>& afterFrame)
{
    for (std::int32_t n = 1; n <= m_options.frames; ++n) {
        const std::uint32_t ms = step();
        if (afterFrame)
            afterFrame(ms);
    }
}

std::uint32_t OffscreenScene::step()
{
    // Real time is counted from the first step, not from construction, so the time spent loading
    // does not use up the first frames' waits.
    if (m_frame == 0)
        m_start = std::chrono::steady_clock::now();
    // Set before runFrame so that the frame sees its own time. With a step of 33 ms the first
    // frame runs at 33 and the third at 99, however long the frames really take.
    m_clock = ++m_frame * m_options.frameMs;
    // The deadline is measured from the start, not from the previous frame, so small delays do not
    // add up; a frame that is already late runs at once.
    if (m_options.realtime || m_options.paced)
        std::this_thread::sleep_until(m_start + std::chrono::milliseconds(m_clock));
    m_runtime->runFrame();
    return m_clock;
}

// Does nothing without a scene, a contents group or a screen artist.
void OffscreenScene::drawContents()
{
    MGroup* contents = m_scene ? m_scene->contentsGroup() : nullptr;
    IArtistCommune* artist = m_graphics.getScreenArtist();
    if (!contents || !artist)
        return;
    UpdateFrame frame = UpdateFrame::forSceneGraph(m_scene);
    // Moves the origin to the middle of the screen: 512, 384 for a size of 1024x768. The bounds
    // are updated with this transform before the group is drawn.
    frame.transform = AffineTransform2D::translation(static_cast<float>(m_options.width) / 2.0f,
                                                     static_cast<float>(m_options.height) / 2.0f);
    contents->updateBounds(frame);
    DrawContext context(artist);
    context.setClipRect({0, 0, m_options.width, m_options.height});
    artist->beginDraw();
    contents->Draw(context);
    artist->endDraw();
}

ISceneGNode* OffscreenScene::findNode(const std::string& name) const
{
    if (!m_scene)
        return nullptr;
    // The scene's own nodes first: the file node may bear the same name as one of them.
    const NameAtom atom = NameAtomTable::intern(name);
    if (ISceneGNode* found = findIn(m_scene->contentsGroup(), atom))
        return found;
    return findIn(m_scene->fileGroup(), atom);
}

// --- Commands.

int renderCommand(int argc, char** argv)
{
    RunOptions options;
    std::string png, problem;
    const bool read = readOptions(
        argc, argv, options,
        [&](const std::string& arg, const char* value) {
            if (arg == "--png" && value) {
                png = value;
                return true;
            }
            return false;
        },
        problem);
    // A problem still empty here means that readOptions succeeded and only --png is absent.
    if (!read || png.empty())
        return badCommandLine(problem.empty() ? "render wants --png OUT" : problem);
    std::error_code error;
    // The error_code overload answers false for a path that does not exist or cannot be examined
    // instead of throwing, so an ordinary scene name carries on to the runtime below.
    if (std::filesystem::is_regular_file(std::filesystem::path(options.store) / options.scene, error))
        return renderGraphFile(options, png);
    OffscreenScene scene(options);
    if (!scene.load())
        return 1;
    scene.run(nullptr);
    // The view that shows a scene's contents is a screen component: until one
    // draws them, the contents are drawn here after the frames.
    scene.drawContents();
    ACanvas* canvas = scene.graphics().getScreenCanvas();
    if (!canvas || !canvas->saveToFile(TWString(png)))
        return fail("cannot write " + png);
    return 0;
}

int runCommand(int argc, char** argv)
{
    RunOptions options;
    std::string trace, problem;
    bool changesOnly = false;
    const bool read = readOptions(
        argc, argv, options,
        [&](const std::string& arg, const char* value) {
            if (arg == "--trace" && value) {
                trace = value;
                return true;
            }
            // The assignment is also the answer true; readOptions knows this flag by name and
            // takes no value for it.
            if (arg == "--changes-only")
                return changesOnly = true;
            return false;
        },
        problem);
    if (!read || trace.empty())
        return badCommandLine(problem.empty() ? "run wants --trace NODE.PROPERTY[,...]" : problem);

    std::vector<TracedValue> traced;
    // Parsed before the scene is built, so a malformed trace is reported as a bad command line
    // without loading anything.
    if (!parseTrace(trace, traced, problem))
        return badCommandLine(problem);

    OffscreenScene scene(options);
    if (!scene.load())
        return 1;
    scene.run([&](std::uint32_t ms) {
        for (TracedValue& t : traced) {
            const std::string text = tracedText(scene, t);
            // The seen flag makes the first value print even with --changes-only; comparing texts
            // alone would hide a first value that is empty, as last starts out empty too.
            if (!changesOnly || !t.seen || text != t.last)
                std::printf("%u %s=%s\n", ms, t.label.c_str(), text.c_str());
            t.last = text;
            t.seen = true;
        }
    });
    return 0;
}

bool parseTrace(const std::string& trace, std::vector<TracedValue>& out, std::string& problem)
{
    std::size_t start = 0;
    // The bound includes the size itself so that a trailing comma yields one more, empty item,
    // which is refused. "A.X," therefore fails instead of passing as "A.X".
    while (start <= trace.size()) {
        const std::size_t comma = trace.find(',', start);
        const std::string item = trace.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The last dot splits the item, so "a.b.c" is property "c" of node "a.b". Both halves must
        // have text.
        const std::size_t dot = item.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == item.size()) {
            problem = "--trace wants NODE.PROPERTY: " + item;
            return false;
        }
        out.push_back({item, item.substr(0, dot), item.substr(dot + 1), std::string(), false});
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// Looks the node up afresh on each call, so a node that appears or goes during the run is
// followed. An absent node, an unknown property and a property without values all read as "-";
// several values are joined with commas, as in "1,0.5".
std::string tracedText(OffscreenScene& scene, const TracedValue& traced)
{
    ISceneGNode* node = scene.findNode(traced.node);
    const PropertyDescriptor* d = node ? propertyOf(node, traced.property) : nullptr;
    PropertyValueList values;
    if (!d || node->GetProperty(d, values) <= 0)
        return "-";
    std::string text;
    for (const PropertyValue& v : values)
        text += (text.empty() ? "" : ",") + valueText(v.value);
    return text;
}

int printCommand(int argc, char** argv)
{
    RunOptions options;
    std::string group, pdf, problem;
    std::int32_t layout = 2;
    bool layoutGiven = false;
    const bool read = readOptions(
        argc, argv, options,
        [&](const std::string& arg, const char* value) {
            if (arg == "--group" && value) {
                group = value;
                return true;
            }
            if (arg == "--pdf" && value) {
                pdf = value;
                return true;
            }
            if (arg == "--layout" && value) {
                char* end = nullptr;
                const long v = std::strtol(value, &end, 10);
                // Only a whole number from 0 to 4 counts. Anything else makes the callback answer
                // false, so readOptions stops and the value stored below is never used.
                layoutGiven = end && *end == '\0' && v >= 0 && v <= 4;
                layout = static_cast<std::int32_t>(v);
                return layoutGiven;
            }
            return false;
        },
        problem);
    if (!read || group.empty() || pdf.empty())
        return badCommandLine(problem.empty() ? "print wants --group G --pdf FILE [--layout 0-4]" : problem);
    OffscreenScene scene(options);
    if (!scene.load())
        return 1;
    // One frame, so that the canvases have drawn their pages.
    scene.run(nullptr);
    scene.drawContents();
    ISceneGNode* node = scene.findNode(group);
    MGroup* pages = node ? node->asGroup() : nullptr;
    // Covers both a name that is not found and a node that is not a group.
    if (!pages)
        return fail("no group " + group + " in the scene");
    auto book = std::make_unique<IPrintTarnwickBook>(pages);
    // Without --layout the book keeps the layout it was made with.
    if (layoutGiven)
        book->setLayout(layout);
    PrinterSettings settings;
    settings.printFile = pdf;
    IMultipagePrint job(std::move(book), settings);
    if (!job.printDocument())
        return fail("cannot print to " + pdf);
    return 0;
}

} // namespace TwScene
