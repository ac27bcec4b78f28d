/*
 * Connects hooks of the runtime, scene graph and asset code to the implementations this program
 * uses. The constructor's initialiser list does the installing, and the functions before it are
 * the answers to four of the hooks. Two of those ask the Supervisor service through an IResSuper
 * made for that one call, so no answer is kept here. On failure they differ: loading a project
 * turns an IException into false, while the service queries let it reach the caller.
 */
#include "app/ProgramServices.h"

#include "activity/AGGraphCodec.h"
#include "app/SystemOverlay.h"
#include "assets/AssetGroup.h"
#include "assets/KeyAssetFile.h"
#include "audio/TWAudioEngine.h"
#include "distribution/IAssetProject.h"
#include "foundation/AppLog.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/VideoCard.h"
#include "net/NetApp.h"
#include "ovo/Interpreter.h"
#include "services/EmailClient.h"
#include "services/IResSuper.h"
#include "services/SupervisorProjects.h"
#include "supervisor/SupervisorLogin.h"

namespace TW {

namespace {

// Reads the mode at each call, so a later change of it needs no new installation.
bool alwaysSendsThroughProxy()
{
    return NetApp::sendProxyMode() == NetApp::ProxyAlways;
}

// The project of a description, loaded when it is not; false when the projects are
// not (or no longer) initialised.
bool loadProjectOf(const TWString& project)
{
    // Only an IException becomes false; another type of exception leaves this function.
    try {
        return IAssetProject::getProject(project)->load();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "ProgramServices", "loadProjectOf", "Caught " << e);
        return false;
    }
}

// Answers in the order of names, with an entry even for a repeated one: {a, b, a} puts two keys in
// the map and gives three entries.
std::vector<MappedFileVer> askUniqueNames(const std::vector<TWString>& names)
{
    std::map<TWString, FileRef> map;
    for (const TWString& name : names)
        map[name] = FileRef(name, 0);
    IResSuper service;
    // Throws, so that a failed query is not taken for an answer in which no name was found.
    if (!service.getUniqueNameToFileVerMap(map))
        throw IException(3078, "getUniqueNameToFileVerMap failed");
    std::vector<MappedFileVer> answer;
    for (const TWString& name : names) {
        // Each name was put in above, so one missing here was taken out by the query: it gets
        // false and an empty FileRef.
        const auto found = map.find(name);
        answer.push_back(found == map.end() ? MappedFileVer{name, FileRef(), false}
                                            : MappedFileVer{name, found->second, true});
    }
    return answer;
}

std::int32_t askPubRTFormatVersion()
{
    IResSuper service;
    return service.getPubRTFormatVersion();
}

} // namespace

// Members are set up in the header's order, whatever the order here, and end in reverse.
// m_groupDownloads must stay declared before m_groupDownloadsInstalled, so that its address is
// withdrawn before the object is gone.
ProgramServices::ProgramServices()
    : m_natives(installNativeBuilders()), m_graphicsInstalled(&setGraphicsSystem, &IGraphicsSystem::instance()),
      m_sceneGraphicsInstalled(&setSceneGraphicsSystem, &IGraphicsSystem::instance()),
      m_interpreter(&setInterpreterFactory, InterpreterFactory([] { return std::make_unique<Interpreter>(); })),
      m_audio(&TWAudio::setAudioEngineFactory,
              TWAudio::AudioEngineFactory([] { return std::make_unique<TWAudio::TWAudioEngine>(); })),
      m_audioErrors(&TWAudio::setAudioErrorCallback, TWAudio::AudioErrorCallback([](int, const char* text, int code) {
                        // Playback failures are not the user's to see: they go to the log.
                        TW_LOG(LogLevel::Warning, "Audio", "TWAudio", "reportAudioError",
                               (text ? text : "") << " (" << code << ")");
                    })),
      m_displayModes(&setDisplayModeProvider, displayModeProvider(sdlDisplayLayer())),
      m_overlay(&setSystemOverlayFactory, systemOverlayFactory()),
      m_fileFetcher(&IAssetDesc::setFileFetcher, IAssetDesc::FileFetcher(&AssetGroup::fetchFile)),
      m_sendProxy(&AssetStore::setSendProxyQuery, &alwaysSendsThroughProxy),
      m_emailSender(&NativeInterface::setEmailSender, NativeInterface::EmailSender(&sendMessageAsync)),
      m_projectService(&setProjectServiceFactory, supervisorProjectServiceFactory()),
      m_projectLoader(&IAssetDesc::setProjectLoader, IAssetDesc::ProjectLoader(&loadProjectOf)),
      m_uniqueNames(&IAssetDesc::setUniqueNameQuery, IAssetDesc::UniqueNameQuery(&askUniqueNames)),
      m_pubRTFormatVersion(&setPubRTFormatVersionQuery, std::function<std::int32_t()>(&askPubRTFormatVersion)),
      m_groupDownloadsInstalled(&setAssetGroupDownloads, &m_groupDownloads),
      m_appAssetGroups(&setAssetGroupFactory, AssetGroupFactory(&distributionAssetGroup)),
      m_loginSupervisor(&setLoginSupervisor, makeSupervisorLogin()),
      m_graphCodec(&setActivityGraphCodec, static_cast<IActivityGraphCodec*>(&AGGraphCodec::instance())),
      m_runningSupervisor(&setSupervisorSource, SupervisorSource(&CSupervisor::runningCurrent))
{
}

} // namespace TW
