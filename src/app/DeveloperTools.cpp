/*
 * Carries out the developer key commands: time scaling, screen captures, the routing path on the
 * clipboard, update areas and the launch of the authoring tool. The launch looks up the program
 * associated with a file extension in registry files, the user's before the machine's, takes the
 * program out of its open command and starts it detached with the document as an argument. The
 * paths of those registry files are shared state behind a lock and can be replaced. The commands
 * reach scenes through the runtime passed in, and the canvas through the installed graphics
 * system.
 */
#include "app/DeveloperTools.h"

#include "app/AppHooks.h"
#include "app/IAppFramework.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/RegistryConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "platform/Process.h"
#include "platform/RegistryFile.h"
#include "runtime/GraphicsServices.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/SupervisorServices.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SimulationTime.h"

#include <mutex>
#include <optional>

namespace TW {

namespace {

const char* kToolsClass = "DeveloperKeyCommands";

// Guards g_files. While g_files holds no value, the program's own paths are worked out anew at
// each request.
std::mutex g_filesLock;
std::optional<AssociationFiles> g_files;

// Without a home folder the user path stays empty, which associatedCommand takes as no file, so
// the search goes on to the machine's.
AssociationFiles programAssociationFiles()
{
    AssociationFiles files;
    files.machine = RegistryConfigFile::kMachineFile;
    const std::string home = Platform::userHomeFolder();
    if (!home.empty())
        files.user = home + (home.back() == '/' ? "" : "/") + RegistryConfigFile::kUserFile;
    return files;
}

// A text value of the key; empty when none.
std::string textValue(const Platform::RegistryKey* key, std::string_view name)
{
    const Platform::RegistryValue* v = key ? key->value(name) : nullptr;
    if (!v || (v->type != Platform::RegistryType::String && v->type != Platform::RegistryType::ExpandString))
        return std::string();
    // Registry text can be stored with its terminating NULs; left in, they would become part of
    // the key path or program name built from it.
    std::string text(v->data.begin(), v->data.end());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The program of an open command: the quoted first word, or the text up to the first space.
std::string commandProgram(const std::string& command)
{
    // For example, "/opt/my tool/run" "%1" gives /opt/my tool/run, and viewer %1 gives viewer. A
    // quote that is never closed takes the rest of the text.
    std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    if (command[start] == '"') {
        const std::size_t end = command.find('"', start + 1);
        return end == std::string::npos ? command.substr(start + 1) : command.substr(start + 1, end - start - 1);
    }
    const std::size_t end = command.find_first_of(" \t", start);
    return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Resolves in two steps: the extension key's default value names a second key, whose
// shell\open\command holds the command. If that name or its command is empty, the command directly
// under the extension key is used. An unreadable file or an unknown extension gives an empty
// string.
std::string associatedCommand(const std::string& file, const char* root, const char* classes, const TWString& ext)
{
    if (file.empty())
        return std::string();
    Platform::RegistryHive hive(root);
    int error = 0;
    std::vector<std::string> problems;
    if (!hive.loadFile(file, error, problems))
        return std::string();
    const std::string base = std::string(classes) + "\\";
    const Platform::RegistryKey* extKey = hive.openKey(base + ext.std());
    if (!extKey)
        return std::string();
    const std::string progId = textValue(extKey, "");
    if (!progId.empty())
        if (std::string command = textValue(hive.openKey(base + progId + "\\shell\\open\\command"), "");
            !command.empty())
            return command;
    return textValue(extKey->subkey("shell") ? hive.openKey(base + ext.std() + "\\shell\\open\\command") : nullptr, "");
}

} // namespace

// Returns the paths in force until now, so a caller can put them back later. If none had been set,
// these are the computed program paths, and putting them back fixes them from then on.
AssociationFiles setAssociationFiles(AssociationFiles files)
{
    std::lock_guard<std::mutex> hold(g_filesLock);
    AssociationFiles previous = g_files ? *g_files : programAssociationFiles();
    g_files = std::move(files);
    return previous;
}

AssociationFiles associationFiles()
{
    std::lock_guard<std::mutex> hold(g_filesLock);
    return g_files ? *g_files : programAssociationFiles();
}

bool findAssociatedExecutable(const TWString& extension, TWString& path)
{
    path.clear();
    if (extension.empty())
        return false;
    const AssociationFiles files = associationFiles();
    // The user's association wins; the machine file is loaded only when the user's file yields no
    // command.
    std::string command = associatedCommand(files.user, "HKEY_CURRENT_USER", "Software\\Classes", extension);
    if (command.empty())
        command = associatedCommand(files.machine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Classes", extension);
    path = TWString(commandProgram(command));
    return !path.empty();
}

// Starts the program with the document as its one argument, or with none when the document is
// empty. The commandLine text goes to the log only. Gives 1 when started, otherwise 0.
std::int32_t runProcess(const TWString& program, const TWString& document, const TWString& commandLine)
{
    if (program.empty())
        return 0;
    std::vector<std::string> arguments;
    if (!document.empty())
        arguments.push_back(document.std());
    const bool started = Platform::spawnDetached(program.std(), arguments);
    TW_LOG(LogLevel::Info, "RT", kToolsClass, "runProcess",
           (started ? "Started: " : "Could not start: ") << commandLine);
    return started ? 1 : 0;
}

std::int32_t launchAssociatedProgram(const TWString& document, const TWString& extension, std::int32_t)
{
    TWString program;
    if (!findAssociatedExecutable(extension, program))
        return 0;
    // The command line as the document would be handed to the program; the
    // program gets the document itself as one argument.
    TWString commandLine = "\"" + program + "\"";
    TWString argument = document;
    if (!document.empty()) {
        // A document that comes in quotes is logged as it is, but the quotes are taken off the
        // argument: no shell parses it, so they would reach the program as part of the name. "a
        // b.aut" is passed as a b.aut.
        if (document.view().front() == '"') {
            commandLine += " " + document;
            std::string_view inner = document.view().substr(1);
            if (!inner.empty() && inner.back() == '"')
                inner.remove_suffix(1);
            argument = TWString(inner);
        } else {
            commandLine += " \"" + document + "\"";
        }
    }
    return runProcess(program, argument, commandLine);
}

// Makes a scene name usable as a file name: "Main.Login" becomes "Main_Login". Path separators are
// replaced too, so the result cannot lead into another folder. It works byte by byte, so a
// character of several UTF-8 bytes becomes as many underscores.
TWString captureBaseName(const TWString& sceneName)
{
    std::string name = sceneName.std();
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == ' ';
        if (!kept)
            c = '_';
    }
    return TWString(name);
}

// --- The key commands.

void DeveloperKeyCommands::timeScaling(IRuntime& runtime, const IEvent& event)
{
    const std::int32_t key = event.key();
    if (!(event.modifiers() & EventModifier::Ctrl) || key < 97 || key > 105)
        return;
    if (!AdminHooks::hasPermission("rtThrottle", false))
        return;
    // The range check above keeps the factor between 1 (key 97) and 9 (key 105), so the clock
    // never gets a rate of zero or less here.
    const std::int32_t factor = key - 96;
    TW_LOG(LogLevel::Info, "RT", kToolsClass, "timeScaling", "=====> User changed Time Scaling to " << factor);
    if (ISceneGraph* desktop = runtime.desktopSceneGraph())
        if (ISimulationTime* clock = desktop->GetSimulationTime())
            clock->setRate(static_cast<float>(factor));
}

// The result tells whether the command is one of these, not whether it succeeded: a failed launch
// or an empty routing path still counts as handled.
bool DeveloperKeyCommands::developerCommand(IRuntime& runtime, const TWString& command)
{
    if (command == kAuthoringTool) {
        launchAuthoringTool(runtime);
        return true;
    }
    if (command == kRoutingPath) {
        const TWString text = routingPathText(runtime);
        if (!text.empty())
            setClipboardText(text);
        return true;
    }
    if (command == kUpdateAreas)
        return toggleUpdateAreas();
    if (command == kRunLogoff) {
        // As a script asks the Supervisor for the logoff.
        postThreadMessage("Super", "RunLogoff", IVariant());
        return true;
    }
    if (command == kProfileWindow) {
        runtime.toggleProfileWindow();
        return true;
    }
    return false;
}

void DeveloperKeyCommands::requestStretchToggle(IRuntime&)
{
    // The TW:: is needed: inside the class the plain name finds this member, which hides the
    // namespace's function.
    TW::requestStretchToggle();
}

TWString DeveloperKeyCommands::capturePath(const TWString& folder, const TWString& baseName)
{
    AGraphicsSystem* graphics = graphicsSystem();
    for (int n = 0; n < 10000; ++n) {
        const TWString path = IPath::append(folder, baseName + TWString(std::to_string(n)) + ".bmp", "/");
        // Looked for under the name the canvas writes.
        if (!IFile::exists(graphics ? graphics->screenCaptureName(path) : path))
            return path;
    }
    return TWString();
}

void DeveloperKeyCommands::saveScreenCapture(IRuntime& runtime)
{
    TW_LOG(LogLevel::Debug, "RT", kToolsClass, "saveScreenCapture", "=> SNAPSHOT key pressed");
    // The capture is named after the file that holds the keyboard focus, or else after the desktop
    // scene. With neither, the base name is empty and the first file is 0.bmp.
    const FileBase* source = nullptr;
    if (MGroup* focus = runtime.getKeyboardFocus())
        source = dynamic_cast<const FileBase*>(focus->GetFileBase());
    if (!source)
        source = runtime.desktopSceneGraph();
    const TWString base = captureBaseName(source ? source->name().text() : TWString());
    beep();
    AGraphicsSystem* graphics = graphicsSystem();
    if (!graphics)
        return;
    TWString path = capturePath(runtime.programFolder(), base);
    // Once all the numbers are taken, captures go to this one fixed name, without the program
    // folder.
    if (path.empty())
        path = "TW.bmp";
    if (graphics->saveScreenCanvas(path))
        TW_LOG(LogLevel::Debug, "RT", kToolsClass, "saveScreenCapture",
               "Screen Capture saved to file: '" << graphics->screenCaptureName(path) << "'");
    else
        TW_LOG(LogLevel::Warning, "RT", kToolsClass, "saveScreenCapture", "Could not save the screen to " << path);
}

bool DeveloperKeyCommands::launchAuthoringTool(IRuntime& runtime)
{
    ISceneGraph* scene = runtime.desktopSceneGraph();
    if (!scene)
        return false;
    const TWString document = scene->projectName().text() + "." + scene->name().text();
    // Zero covers both a missing association and a program that could not be started; either leads
    // to the message box.
    if (launchAssociatedProgram(document, ".aut", 1) != 0)
        return true;
    showMessageBox("Unable to launch Authoring Tool",
                   "The Authoring Tool's program must be associated with \".aut\" files to open this scene.", 1);
    return false;
}

TWString DeveloperKeyCommands::assetBagLines(FileBase& scene)
{
    TWString lines;
    for (FileBase* file : scene.dependencies()) {
        // The cast gives null for a dependency that is not an asset bag, so other files are passed
        // over, as are bags that are not ready yet.
        auto* bag = dynamic_cast<IAssetBag*>(file);
        if (!bag || !bag->isReady())
            continue;
        lines += "  " + bag->name().text() + ": \r\n";
    }
    return lines;
}

// Builds the text from its arguments alone. Without a scene, the scene and asset bag sections are
// left out and the activity still appears between the rules.
TWString DeveloperKeyCommands::routingPathText(const TWString& activity, ISceneGraph* scene)
{
    TWString text = "---------------- Routing Path ----------------\r\n  " + activity + "\r\n\r\n";
    if (scene) {
        text += "Scene: \r\n  " + scene->projectName().text() + "." + scene->name().text() + "\r\n\r\n";
        text += "AssetBags:\r\n";
        text += assetBagLines(*scene);
    }
    text += "----------------------------------------------\r\n";
    return text;
}

TWString DeveloperKeyCommands::routingPathText(IRuntime& runtime)
{
    // An IException on the way, such as from building the activity path, ends in a warning and an
    // empty text, which makes developerCommand leave the clipboard as it was.
    try {
        TWString activity;
        if (CountedPointer<IRunningSupervisor> supervisor = currentSupervisor())
            activity = supervisor->buildActivityPath();
        return routingPathText(activity, runtime.desktopSceneGraph());
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "RT", kToolsClass, "copyRoutingPath", e.message());
        return TWString();
    }
}

// Answers true even with no graphics system or update strategy, since the command itself was
// recognised. An invalidation follows only when the display is switched off.
bool DeveloperKeyCommands::toggleUpdateAreas()
{
    AGraphicsSystem* graphics = graphicsSystem();
    AUpdateStrategy* strategy = graphics ? graphics->getUpdateStrategy() : nullptr;
    if (!strategy)
        return true;
    const bool show = !strategy->showUpdateAreas();
    strategy->setShowUpdateAreas(show);
    if (!show)
        graphics->invalidateRect(nullptr);
    return true;
}

// Gives 1 for a developer, 0 for another logged-in user and -1 when there is no session. The
// permissions are asked first, so their holder gets 1 even without a session.
std::int32_t DeveloperKeyCommands::findDeveloperUser(IRuntime&)
{
    if (AdminHooks::hasPermission("qa", true) || AdminHooks::hasPermission("dev", true))
        return 1;
    IUserLoggedIn* session = m_app.userSession();
    if (!session)
        return -1;
    const TWString domain = session->userDomain();
    const TWString staff = m_app.settings().staffDomain();
    // An unset staff domain must match nobody, hence the test for empty before the comparison.
    // Case is ignored, so a user of the domain "Authors" counts as a developer whatever the staff
    // domain is.
    const bool staffMember = !staff.empty() && domain.equalsNoCase(staff);
    return !domain.empty() && (staffMember || domain.equalsNoCase("authors")) ? 1 : 0;
}

} // namespace TW
