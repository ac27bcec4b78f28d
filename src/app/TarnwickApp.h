#pragma once
// The application object: the framework of this product. Its login scene, its
// modules, the single-instance property and the self-update come with their
// own issues; here it starts without a login scene and lets the runtime run.
#include "app/IAppFramework.h"

namespace TW {

class AppSequencer;

class TarnwickApp : public IAppFramework {
public:
    TarnwickApp(int argc, char** argv, AConfigFile& config, const TWString& dataFolder, AppSequencer& sequencer);

    // No login scene yet: true.
    bool loadInitialScene() override { return true; }
    // Undoes the start-up's pause.
    bool startApplication(bool atStart, std::int32_t value) override;
    void postLogin() override {}
    // "TarnwickMain", "ImeCandidate" and "Supervisor" with the runtime's registry.
    void registerApplicationModules() override;
    // A URL handed over by a second start goes to the sequencer.
    void onCopyData(const TWString& text) override;

private:
    int m_argc;
    char** m_argv;
    AppSequencer& m_sequencer;
};

} // namespace TW
