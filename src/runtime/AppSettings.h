#pragma once
// The application's typed view of its configuration: one accessor per switch,
// naming its section and key and carrying its default. Values are read at every
// call, so changes made at run time (by scripts, the login, the writes below)
// count at the next read. The configuration and the command line belong to the
// start-up sequence. Read on the main thread; getValue from any thread.
#include "foundation/AConfigFile.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <vector>

namespace TW {

class CommandLineOptions;

class AppSettings {
public:
    static const TWString& AppConfig();
    static const TWString& Graphics();
    static const TWString& Debug();
    static const TWString& PerformanceMonitor();
    static const TWString& UserConfig();

    // The thread-message source of configuration announcements and its two names.
    static NameAtom configDataAtom();
    static NameAtom configChangedAtom();
    static NameAtom defaultDomainChangedAtom();

    // A definition file among the plain arguments ("*.sdf") sets options -i and -s
    // to its path and its first section whose name holds "_entry_def".
    AppSettings(AConfigFile& config, const TWString& dataFolder, CommandLineOptions* options);

    AConfigFile& configuration() { return m_config; }
    CommandLineOptions* options() { return m_options; }
    const TWString& dataFolder() const { return m_dataFolder; }

    IVariant getValue(const TWString& section, const char* key, const IVariant& defaultValue) const;
    void setValue(const TWString& section, const char* key, const IVariant& value);
    void removeValue(const TWString& section, const char* key);
    bool save();

    // [AppConfig]
    bool allowWindowedSwitching() const;
    bool allowTaskSwitch() const;
    bool attemptFirewallConfig() const;
    TWString audioEngine() const;
    TWString defaultShell() const;
    // Option -r when given, else the setting.
    TWString loginScene() const;
    // False whenever PauseWhenLoseFocus is on.
    bool offFocusPlayAudio() const;
    bool pauseWhenLoseFocus() const;
    TWString projDir() const;
    bool runAsService() const;
    bool runInWindow() const;
    // The user domain whose members count as developers (empty: none but "authors").
    TWString staffDomain() const;
    // [Graphics], else [AppConfig] when that is empty.
    TWString renderEngine() const;
    void setRenderEngine(const TWString& name);
    // [Graphics]
    bool allowResolutionChanges() const;
    bool stretchContentToWindow() const;
    bool hardwareStretchEnabled() const;
    std::int32_t maxFrameRate() const;
    void maxDesktopSize(std::int32_t& width, std::int32_t& height) const;
    // The face of the overlay's own "Waiting..." and "Paused" texts ([Graphics] OverlayFont).
    TWString overlayFont() const;
    // [Debug]
    bool copySceneNameToClipboard() const;
    // The piece of text from which the remembered password's pass phrase is made:
    // [AppConfig] PassPhrasePiece, else the program's own text. Never logged.
    TWString passPhrasePiece() const;
    static constexpr const char* kDefaultPassPhrasePiece = "Tarnwick-Remembered-Users";
    // [UserConfig]
    TWString defaultDomain() const;
    // Writes, saves and announces ("ConfigData", "DefaultDomainChanged", {Old, New})
    // only when the domain changes.
    void setDefaultDomain(const TWString& domain);

    // The audio engines in order of preference: the requested one unless empty or
    // "Default", then "NativeOS" and "OpenAL" unless requested. Never empty.
    std::vector<TWString> audioAPIs() const;

private:
    void applyDefinitionFiles();
    bool boolValue(const TWString& section, const char* key, bool defaultValue) const;
    std::int32_t intValue(const TWString& section, const char* key, std::int32_t defaultValue) const;
    TWString stringValue(const TWString& section, const char* key, const char* defaultValue) const;

    AConfigFile& m_config;
    TWString m_dataFolder;
    CommandLineOptions* m_options;
};

} // namespace TW
