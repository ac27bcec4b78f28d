#pragma once
// The services the program installs for its whole run: the Ovo interpreter and
// the audio engine (TWAudioEngine, its driver chosen by name at start-up) as the
// runtime's factories, the audio error report into the log, and the graphics
// system (also as the scene graph's) with the display-mode description the
// system information asks of it, the system overlay the runtime keeps on top, and
// the asset descriptions' file fetcher (a download group on the caller's thread),
// the script native classes' binding builders (before any interpreter is made),
// the store chain's question whether requests always go through the tunnel,
// the scripts' e-mail sender (the e-mail client), and
// what the Supervisor service answers: the asset projects' questions, the loading of
// a description's project, the unique names of image files and the published
// runtime format version; the asset-group descriptions of the scene graph (scenes,
// bags, ad-hoc downloads) and the end of all groups with the runtime; the edits'
// input-method handler.
// Held by ProgramInstallations (main and the start-up benchmark) before the sequencer; each
// installation gives the previous one back when it ends.
#include "app/AssetGroupServices.h"
#include "runtime/GraphicsServices.h"
#include "scenegraph/SceneHooks.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "audio/AudioTypes.h"
#include "distribution/ProjectService.h"
#include "foundation/ScopedInstall.h"
#include "foundation/SystemInfo.h"
#include "natives/NativeBuilders.h"
#include "ovo/NativeInterface.h"
#include "runtime/AudioServices.h"
#include "runtime/InterpreterServices.h"
#include "services/LoginSupervisor.h"
#include "services/IResSuper.h"
#include "supervisor/SuperLog.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SuperCacheSources.h"
#include "runtime/SupervisorServices.h"
#include "supervisor/SelfHealing.h"
#include "supervisor/UserStatus.h"
#include "supervisor/Evaluator.h"
#include "runtime/OverlayServices.h"
#include "ui/PlatformImeHandler.h"

#include <memory>

namespace TW {

class ProgramServices {
public:
    ProgramServices();

private:
    std::unique_ptr<NativeBuilders> m_natives;
    ScopedInstall<AGraphicsSystem*> m_graphicsInstalled;
    ScopedInstall<ISceneGraphicsSystem*> m_sceneGraphicsInstalled;
    ScopedInstall<InterpreterFactory> m_interpreter;
    ScopedInstall<TWAudio::AudioEngineFactory> m_audio;
    ScopedInstall<TWAudio::AudioErrorCallback> m_audioErrors;
    ScopedInstall<std::function<void(SystemRecord&)>> m_displayModes;
    ScopedInstall<SystemOverlayFactory> m_overlay;
    ScopedInstall<IAssetDesc::FileFetcher> m_fileFetcher;
    ScopedInstall<AssetStore::SendProxyQuery> m_sendProxy;
    ScopedInstall<NativeInterface::EmailSender> m_emailSender;
    ScopedInstall<ProjectServiceFactory> m_projectService;
    ScopedInstall<IAssetDesc::ProjectLoader> m_projectLoader;
    ScopedInstall<IAssetDesc::UniqueNameQuery> m_uniqueNames;
    ScopedInstall<std::function<std::int32_t()>> m_pubRTFormatVersion;
    // The scene graph's asset groups.
    DistributionGroupDownloads m_groupDownloads;
    ScopedInstall<IAssetGroupDownloads*> m_groupDownloadsInstalled;
    ScopedInstall<AssetGroupFactory> m_appAssetGroups;
    // The Supervisor: its part in a login, and the supervisors as the graph's nodes see them.
    ScopedInstall<std::shared_ptr<ILoginSupervisor>> m_loginSupervisor;
    SupervisorNodeServices m_supervisorNodes;
    // The Supervisor service client's activity graphs in their stream form.
    ScopedInstall<IActivityGraphCodec*> m_graphCodec;
    // The logged-in user's supervisor for the runtime's Supervisor tool and the natives.
    ScopedInstall<SupervisorSource> m_runningSupervisor;
    // The event log, as the graph's nodes and actions record into it.
    SuperLogNodeServices m_superLogNodes;
    // The user's entry points and the deferred graph definitions, through the super cache.
    SuperCacheInstall m_superCache;
    // Self-healing's start-up check.
    ScopedInstall<std::function<bool()>> m_selfHealing;
    // Each Supervisor's user status: the logged-in user's ticks, reports its location
    // and keeps the "Status" section.
    ScopedInstall<SupervisorUserStatusFactory> m_userStatuses{&setSupervisorUserStatusFactory,
                                                              makeUserStatusFactory()};
    // Each Supervisor's look-ahead: prediction checks as activities begin, the
    // prefetches of the login and of a completed activity.
    ScopedInstall<SupervisorEvaluatorFactory> m_evaluators{&setSupervisorEvaluatorFactory, makeEvaluatorFactory()};
    // The edits' input-method handler: the platform's compositions reach the focused edit.
    PlatformImeHandler m_ime;
    ScopedInstall<IImeHandler*> m_imeInstalled{&setImeHandler, &m_ime};
};

} // namespace TW
