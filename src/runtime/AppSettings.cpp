/*
 * Gives typed, named access to the program's configuration: each accessor picks a section and key,
 * supplies the default for a missing value and converts the result. Reads and writes go straight
 * to the configuration object, and changes reach storage through save. A few settings depend on
 * more than one source, such as a command-line option or a second section. Construction also scans
 * the command line for definition files, so the options it adds are in place before any accessor
 * runs.
 */
#include "runtime/AppSettings.h"

#include "assets/KeyAssetFile.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"

#include <strings.h>

namespace TW {

// The section names are built on first use and then kept, so callers may hold the returned
// reference and static initialisation order does not matter.
const TWString& AppSettings::AppConfig()
{
    static const TWString name("AppConfig");
    return name;
}
const TWString& AppSettings::Graphics()
{
    static const TWString name("Graphics");
    return name;
}
const TWString& AppSettings::Debug()
{
    static const TWString name("Debug");
    return name;
}
const TWString& AppSettings::PerformanceMonitor()
{
    static const TWString name("PerformanceMonitor");
    return name;
}
const TWString& AppSettings::UserConfig()
{
    static const TWString name("UserConfig");
    return name;
}

// Interned once, so later calls return the stored atom without another table lookup.
NameAtom AppSettings::configDataAtom()
{
    static const NameAtom atom = NameAtomTable::intern("ConfigData");
    return atom;
}
NameAtom AppSettings::configChangedAtom()
{
    static const NameAtom atom = NameAtomTable::intern("ConfigChanged");
    return atom;
}
NameAtom AppSettings::defaultDomainChangedAtom()
{
    static const NameAtom atom = NameAtomTable::intern("DefaultDomainChanged");
    return atom;
}

AppSettings::AppSettings(AConfigFile& config, const TWString& dataFolder, CommandLineOptions* options)
    : m_config(config), m_dataFolder(dataFolder), m_options(options)
{
    applyDefinitionFiles();
}

// Lets a definition file be named as a plain operand. For "demo.SDF" holding a section
// "main_entry_def", it adds option i with the path and option s with that section name. Files
// without such a section add nothing, and without command-line options there is nothing to scan.
void AppSettings::applyDefinitionFiles()
{
    if (!m_options)
        return;
    for (int i = 0; i < m_options->operandCount(); ++i) {
        const TWString path = m_options->operand(i);
        // The comparison ignores case, so "SDF" is accepted as well as "sdf".
        if (::strcasecmp(IPath::extension(path).c_str(), "sdf") != 0)
            continue;
        ConfigFile definitions(path, 0);
        ConfigNameSet sections;
        definitions.getSections(sections);
        for (const TWString& section : sections)
            if (section.find("_entry_def") != TWString::npos) {
                m_options->addOption('i', path);
                m_options->addOption('s', section);
                // Only the first matching section of a file is used; the outer loop still goes on
                // to the remaining operands.
                break;
            }
    }
}

IVariant AppSettings::getValue(const TWString& section, const char* key, const IVariant& defaultValue) const
{
    return m_config.getValue(section, key, defaultValue);
}

void AppSettings::setValue(const TWString& section, const char* key, const IVariant& value)
{
    m_config.setValue(section, key, value);
}

void AppSettings::removeValue(const TWString& section, const char* key)
{
    m_config.removeValue(section, key);
}

bool AppSettings::save()
{
    return m_config.save();
}

// The default travels as a variant of the wanted type, so a stored value and the default pass
// through the same conversion.
bool AppSettings::boolValue(const TWString& section, const char* key, bool defaultValue) const
{
    return getValue(section, key, IVariant(defaultValue)).toBool();
}

std::int32_t AppSettings::intValue(const TWString& section, const char* key, std::int32_t defaultValue) const
{
    return getValue(section, key, IVariant(defaultValue)).toInt();
}

TWString AppSettings::stringValue(const TWString& section, const char* key, const char* defaultValue) const
{
    return getValue(section, key, IVariant(defaultValue)).toString();
}

bool AppSettings::allowWindowedSwitching() const
{
    return boolValue(AppConfig(), "AllowWindowedSwitching", true);
}
bool AppSettings::allowTaskSwitch() const
{
    return boolValue(AppConfig(), "AllowTaskSwitch", true);
}
bool AppSettings::attemptFirewallConfig() const
{
    return boolValue(AppConfig(), "AttemptFirewallConfig", true);
}
TWString AppSettings::audioEngine() const
{
    return stringValue(AppConfig(), "AudioEngine", "Default");
}
TWString AppSettings::defaultShell() const
{
    return stringValue(AppConfig(), "DefaultShell", "Main.TarnwickCentral");
}
// Option r on the command line takes precedence over the configured scene for this run and leaves
// the configuration unchanged.
TWString AppSettings::loginScene() const
{
    if (m_options && m_options->has('r'))
        return m_options->value('r');
    return stringValue(AppConfig(), "LoginScene", "Main.TarnwickLogin");
}
// Pausing on lost focus overrides this setting. As pausing defaults to true, OffFocusPlayAudio has
// an effect only once PauseWhenLoseFocus is set to false.
bool AppSettings::offFocusPlayAudio() const
{
    if (pauseWhenLoseFocus())
        return false;
    return boolValue(AppConfig(), "OffFocusPlayAudio", true);
}
bool AppSettings::pauseWhenLoseFocus() const
{
    return boolValue(AppConfig(), "PauseWhenLoseFocus", true);
}
TWString AppSettings::projDir() const
{
    return getValue(AppConfig(), "ProjDir", IVariant(defaultProjectFolder())).toString();
}
bool AppSettings::runAsService() const
{
    return boolValue(AppConfig(), "RunAsService", false);
}
bool AppSettings::runInWindow() const
{
    return boolValue(AppConfig(), "RunInWindow", false);
}
// The Graphics section is asked first and AppConfig second. The result is empty when neither names
// an engine, so callers must handle an empty name.
TWString AppSettings::renderEngine() const
{
    TWString name = stringValue(Graphics(), "RenderEngine", "");
    if (name.empty())
        name = stringValue(AppConfig(), "RenderEngine", "");
    return name;
}
void AppSettings::setRenderEngine(const TWString& name)
{
    setValue(AppConfig(), "RenderEngine", IVariant(name));
}
bool AppSettings::allowResolutionChanges() const
{
    return boolValue(Graphics(), "AllowResolutionChanges", true);
}
bool AppSettings::stretchContentToWindow() const
{
    return boolValue(Graphics(), "StretchContentToWindow", true);
}
bool AppSettings::hardwareStretchEnabled() const
{
    return boolValue(Graphics(), "HardwareStretchEnabled", true);
}
std::int32_t AppSettings::maxFrameRate() const
{
    return intValue(Graphics(), "MaxFrameRate", 30);
}
// Width and height fall back separately: with only MaxDesktopWidth set to 1920, the answer is 1920
// by 768.
void AppSettings::maxDesktopSize(std::int32_t& width, std::int32_t& height) const
{
    width = intValue(Graphics(), "MaxDesktopWidth", 1024);
    height = intValue(Graphics(), "MaxDesktopHeight", 768);
}
bool AppSettings::copySceneNameToClipboard() const
{
    return boolValue(Debug(), "CopySceneNameToClipboard", false);
}
TWString AppSettings::overlayFont() const
{
    return stringValue(Graphics(), "OverlayFont", "Liberation Sans");
}

TWString AppSettings::staffDomain() const
{
    return stringValue(AppConfig(), "StaffDomain", "");
}

TWString AppSettings::passPhrasePiece() const
{
    const TWString text = stringValue(AppConfig(), "PassPhrasePiece", "");
    // A value that is present but empty is treated like a missing one, which the default passed to
    // stringValue alone would not achieve.
    return text.empty() ? TWString(kDefaultPassPhrasePiece) : text;
}

TWString AppSettings::defaultDomain() const
{
    return stringValue(UserConfig(), "DefaultDomain", "");
}

// The old domain is read before the write because the message carries both. Setting the same
// domain again returns early, with no save and no message. The message is posted last, so a
// receiver that asks for the default domain finds the new value.
void AppSettings::setDefaultDomain(const TWString& domain)
{
    const TWString old = defaultDomain();
    if (old == domain)
        return;
    setValue(UserConfig(), "DefaultDomain", IVariant(domain));
    save();
    auto change = makeCounted<VDictionary>();
    (*change)["Old"] = IVariant(old);
    (*change)["New"] = IVariant(domain);
    postThreadMessage(configDataAtom(), defaultDomainChangedAtom(), IVariant(change));
}

// Lists the audio interfaces in order of preference, the configured one first and without repeats.
// "OpenAL" gives OpenAL, NativeOS; "Default" or an empty setting gives NativeOS, OpenAL; another
// name is put ahead of both.
std::vector<TWString> AppSettings::audioAPIs() const
{
    const TWString requested = audioEngine();
    std::vector<TWString> list;
    if (!requested.empty() && requested != "Default")
        list.push_back(requested);
    for (const char* name : {"NativeOS", "OpenAL"})
        if (requested != name)
            list.emplace_back(name);
    return list;
}

} // namespace TW
