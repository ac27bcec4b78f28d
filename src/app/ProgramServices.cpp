#include "app/ProgramServices.h"

#include "app/SystemOverlay.h"
#include "assets/AssetGroup.h"
#include "audio/TWAudioEngine.h"
#include "foundation/AppLog.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/VideoCard.h"
#include "net/NetApp.h"
#include "ovo/Interpreter.h"
#include "services/EmailClient.h"

namespace TW {

namespace {

bool alwaysSendsThroughProxy()
{
    return NetApp::sendProxyMode() == NetApp::ProxyAlways;
}

} // namespace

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
      m_emailSender(&NativeInterface::setEmailSender, NativeInterface::EmailSender(&sendMessageAsync))
{
}

} // namespace TW
