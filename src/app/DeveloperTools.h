#pragma once
// The keys and commands the runtime hands to the application: time scaling for
// users allowed to throttle, the stretch toggle, the screen capture, the
// developer commands of key shortcuts (the authoring tool, the routing path,
// the update areas), and who counts as a developer. Also the launch of the
// program associated with a file extension, found in the registry files'
// class keys and started without a shell. Main thread only.
#include "foundation/TWString.h"
#include "runtime/KeyCommands.h"

#include <cstdint>
#include <string>

namespace TW {

class FileBase;
class ISceneGraph;
class IAppFramework;

// --- Programs associated with file extensions.
// The registry files whose class keys (HKEY_CURRENT_USER\Software\Classes, then
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes) say which program opens an extension.
struct AssociationFiles {
    std::string machine;
    std::string user;
};
// The program's files unless replaced; returns the previous ones (install with ScopedInstall).
AssociationFiles setAssociationFiles(AssociationFiles files);
AssociationFiles associationFiles();
// The program of the extension's open command; false when none or an empty one.
bool findAssociatedExecutable(const TWString& extension, TWString& path);
// Starts the extension's program on the document (show mode unused here): 1
// when it started, 0 without an association or when it could not start.
std::int32_t launchAssociatedProgram(const TWString& document, const TWString& extension, std::int32_t showMode);
// The program with the document as its one argument (none for an empty one),
// no shell; the command line is for the log. 1 when started, else 0.
std::int32_t runProcess(const TWString& program, const TWString& document, const TWString& commandLine);

// --- Screen captures.
// The scene's name as a file name: characters other than letters, digits,
// '_', '-' and ' ' become '_'.
TWString captureBaseName(const TWString& sceneName);

class DeveloperKeyCommands : public IKeyCommands {
public:
    static constexpr const char* kProfileWindow = "DbgToggleProfileWindow";
    static constexpr const char* kAuthoringTool = "RunAuthoringTool";
    static constexpr const char* kRoutingPath = "RoutingPathToClipboard";
    static constexpr const char* kUpdateAreas = "DbgToggleUpdateAreas";
    // The Supervisor's logoff, as scripts ask for it.
    static constexpr const char* kRunLogoff = "RunLogoff";

    explicit DeveloperKeyCommands(IAppFramework& app) : m_app(app) { }

    void timeScaling(IRuntime& runtime, const IEvent& event) override;
    bool developerCommand(IRuntime& runtime, const TWString& command) override;
    void requestStretchToggle(IRuntime& runtime) override;
    void saveScreenCapture(IRuntime& runtime) override;
    std::int32_t findDeveloperUser(IRuntime& runtime) override;

    // The path a capture goes to ("" when every numbered name is taken).
    static TWString capturePath(const TWString& folder, const TWString& baseName);
    static bool launchAuthoringTool(IRuntime& runtime);
    static TWString routingPathText(IRuntime& runtime);
    // The text for an activity path and a desktop scene (none: no scene part).
    static TWString routingPathText(const TWString& activity, ISceneGraph* scene);
    // One line per asset bag the scene depends on that is loaded: its name.
    static TWString assetBagLines(FileBase& scene);
    static bool toggleUpdateAreas();

private:
    IAppFramework& m_app;
};

} // namespace TW
