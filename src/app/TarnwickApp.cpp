#include "app/TarnwickApp.h"

#include "app/AppSequencer.h"
#include "app/ApplicationModules.h"
#include "runtime/IRuntime.h"

namespace TW {

TarnwickApp::TarnwickApp(int argc, char** argv, AConfigFile& config, const TWString& dataFolder,
                         AppSequencer& sequencer)
    : IAppFramework(config, dataFolder, &sequencer.options()), m_argc(argc), m_argv(argv), m_sequencer(sequencer)
{
}

void TarnwickApp::onCopyData(const TWString& text)
{
    m_sequencer.HandleOpenURL(text);
}

void TarnwickApp::registerApplicationModules()
{
    if (m_runtime)
        TW::registerApplicationModules(m_runtime->extensions());
}

bool TarnwickApp::startApplication(bool, std::int32_t)
{
    if (m_runtime && m_runtime->pauseCount() != 0)
        m_runtime->Resume();
    return true;
}

} // namespace TW
