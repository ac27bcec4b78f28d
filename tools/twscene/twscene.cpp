// twscene: scene nodes by class name, their properties and what they answer, and
// scenes of a folder store run offscreen.
//
//   twscene render --store DIR [PROJECT.]SCENE --size WxH --png OUT [--frames N] [--frame-ms MS] [--freeze NODE]
//   twscene render --store DIR FILE --size WxH --png OUT   (a scene-graph file in DIR, drawn once)
//   twscene run --store DIR [PROJECT.]SCENE --frame-ms MS --frames N --trace NODE.PROPERTY[,...]
//               [--changes-only] [--size WxH] [--realtime]
//   twscene show --store DIR [PROJECT.]SCENE --size WxH [--seconds N] [--trace NODE.PROPERTY[,...]] [--hover]
//   twscene print --store DIR [PROJECT.]SCENE --group G [--layout N] --pdf FILE
//   twscene text --markup TEXT [...]   (styled text runs: see TextCommand.cpp)
//   twscene classes   (the node classes eval --new makes, one a line)
//   twscene eval [--new CLASS] [--set NAME=VALUE[,VALUE...]]... [--get NAME]... [--map-point X,Y]...
//                [--color-text TEXT]... [--easing CODE,T,B,C,D]...
//
// The steps run in order. --new makes a node of the class (by its registered name)
// and makes it the current one; --set gives a property of the current node its
// values (a compound one value per comma; numbers as numbers, anything else as text); --get prints the values
// of a property, separated by commas; --map-point prints where a point of the
// node's own space lands in its parent's ("X Y"); --color-text prints a colour
// text as the colour reader takes it ("red,green,blue,alpha"); --easing prints
// the value of the easing equation of the code at elapsed time T, from B
// changing by C over duration D (17 significant digits).
//
// render and run read the scene (project "Tests" when none is named) from the
// folder, make it the desktop scene and run frame n at n x the frame step (33 ms
// unless given); render then writes the screen as a PNG, run prints the traced
// values after every frame as "<ms> NODE.PROPERTY=<value>" (with --changes-only:
// all of them after the first frame, then only those that changed). --freeze NODE
// asks the screen component of that name for a freeze before the first frame. With
// --realtime each frame waits for its time and sound plays through OpenAL
// (the back-end OpenAL Soft's configuration names). print runs one frame and
// prints the canvases under the group G as a book (child 0 is not printed) into
// the PDF file, in layout N (0-4; 2, two pages on a landscape sheet, unless given).
// show runs the scene in a window in real time with the program's input (see
// ShowCommand.cpp); exit 0 after the seconds or on close, 2 usage, 1 unreadable scene.
#include "SceneRun.h"
#include "ToolCommandLine.h"
#include "foundation/IException.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/Easing.h"
#include "visuals/IJointNode.h"
#include "visuals/VisualNodeFactories.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
using namespace TW;

int usage(const std::string& problem)
{
    return TwScene::badCommandLine(problem);
}

// A whole decimal number as a float, or nothing.
bool number(const std::string& text, float& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtof(text.c_str(), &end);
    return end && *end == '\0' && errno == 0;
}

IVariant valueOf(const std::string& text)
{
    float v = 0.0f;
    if (number(text, v))
        return IVariant(v);
    return IVariant(TWString(text));
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

const PropertyDescriptor* property(ISceneGNode* node, const std::string& name)
{
    // The class's table first, then its bases' (a shape base lists none of its
    // own), then any property of that name.
    const NameAtom atom = NameAtomTable::intern(name);
    for (const ISceneGNodeClassDescription* c = node->GetClassDescription(); c; c = c->parentDescription())
        if (const PropertyDescriptor* d = findPropertyInList(c->properties(), atom))
            return d;
    return findPropertyDescriptor(atom);
}

std::string text(const IVariant& v)
{
    if (v.type() == IVariant::TFloat || v.type() == IVariant::TDouble)
        return std::string(formatString(32, "%g", v.toDouble()));
    return std::string(v.toString());
}

int eval(int argc, char** argv)
{
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories components;
    NodeOwner node;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(arg + " wants a value");
        const std::string value = argv[++i];
        if (arg == "--color-text") {
            std::printf("%s\n", colorToString(stringToColor(value)).c_str());
            continue;
        }
        if (arg == "--easing") {
            const std::vector<std::string> parts = split(value, ',');
            double args[4] = {};
            char* end = nullptr;
            const unsigned long code = parts.empty() ? 0 : std::strtoul(parts[0].c_str(), &end, 10);
            bool ok = parts.size() == 5 && end && *end == '\0' && !parts[0].empty();
            for (std::size_t k = 1; ok && k < 5; ++k) {
                args[k - 1] = std::strtod(parts[k].c_str(), &end);
                ok = !parts[k].empty() && end && *end == '\0';
            }
            if (!ok)
                return usage("--easing wants CODE,T,B,C,D");
            std::printf("%.17g\n", evaluateEasing(static_cast<unsigned>(code), args[0], args[1], args[2], args[3]));
            continue;
        }
        if (arg == "--new") {
            const ISceneGNodeClassDescription* d = findNodeClassDescription(value);
            node.reset(d ? d->createInstance() : nullptr);
            if (!node)
                return usage("no node class " + value + " can be made");
            continue;
        }
        if (!node)
            return usage(arg + " needs a node: --new CLASS first");
        if (arg == "--set") {
            const std::size_t eq = value.find('=');
            const PropertyDescriptor* d = eq == std::string::npos ? nullptr : property(node.get(), value.substr(0, eq));
            if (!d)
                return usage("--set wants NAME=VALUE with a property of the node: " + value);
            PropertyValueList list;
            // A compound takes a value per comma; a plain property the whole text.
            const std::string given = value.substr(eq + 1);
            const std::vector<std::string> parts =
                d->hasSubProperties() ? split(given, ',') : std::vector<std::string>{given};
            for (std::size_t k = 0; k < parts.size(); ++k)
                list.add(k == 0 ? d : continuationDescriptor(), valueOf(parts[k]));
            if (!node->applyValues(list))
                return usage("the node does not take " + value);
        } else if (arg == "--get") {
            const PropertyDescriptor* d = property(node.get(), value);
            PropertyValueList list;
            if (!d || node->GetProperty(d, list) <= 0)
                return usage("the node has no property " + value);
            std::string out;
            for (const PropertyValue& v : list)
                out += (out.empty() ? "" : ",") + text(v.value);
            std::printf("%s\n", out.c_str());
        } else if (arg == "--map-point") {
            const std::vector<std::string> xy = split(value, ',');
            FloatPoint p;
            if (xy.size() != 2 || !number(xy[0], p.x) || !number(xy[1], p.y))
                return usage("--map-point wants X,Y");
            if (MGroup* group = node->asGroup())
                group->GetLocalTransform().transformInPlace(p);
            std::printf("%g %g\n", double(p.x), double(p.y));
        } else {
            return usage("unknown argument " + arg);
        }
    }
    return 0;
}

// The node classes eval's --new makes, by the names it takes, one a line.
int classes(int argc, char**)
{
    if (argc != 0)
        return usage("classes takes no arguments");
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories components;
    for (std::size_t k = 0; k < kNodeClassCount; ++k) {
        const ISceneGNodeClassDescription& d = nodeClassDescription(static_cast<NodeClass>(k));
        if (!d.isAbstract() && d.factory())
            std::printf("%s\n", d.name());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (TwScene::usage().answerHelp(argc, argv))
        return 0;
    if (argc < 2)
        return usage("give a command");
    int (*command)(int, char**) = nullptr;
    if (std::strcmp(argv[1], "eval") == 0)
        command = &eval;
    else if (std::strcmp(argv[1], "classes") == 0)
        command = &classes;
    else if (std::strcmp(argv[1], "render") == 0)
        command = &TwScene::renderCommand;
    else if (std::strcmp(argv[1], "run") == 0)
        command = &TwScene::runCommand;
    else if (std::strcmp(argv[1], "show") == 0)
        command = &TwScene::showCommand;
    else if (std::strcmp(argv[1], "print") == 0)
        command = &TwScene::printCommand;
    else if (std::strcmp(argv[1], "text") == 0)
        command = &TwScene::textCommand;
    if (command) {
        try {
            return command(argc - 2, argv + 2);
        } catch (const IException& e) {
            std::fprintf(stderr, "twscene: %s\n", e.toString().c_str());
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "twscene: %s\n", e.what());
            return 1;
        }
    }
    return usage("unknown command " + std::string(argv[1]));
}
