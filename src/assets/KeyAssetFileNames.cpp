// Names of asset files by kind, and the folder of authoring files.
#include "assets/KeyAssetFile.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/Mutex.h"
#include "platform/RegistryFile.h"

#include <algorithm>

namespace TW {

namespace {

// Function-local statics are built on first use, so other static initialisers can already reach
// the lock and the folder.
Mutex& folderLock()
{
    static Mutex lock;
    return lock;
}

// Callers hold folderLock() while they use the returned reference. The first use fills in the
// default, which takes no lock itself, so this cannot deadlock.
TWString& folderValue()
{
    static TWString folder = defaultProjectFolder();
    return folder;
}

} // namespace

TWString defaultProjectFolder()
{
    const std::string home = Platform::userHomeFolder();
    return home.empty() ? TWString("Projects/TW") : TWString(home + "/Projects/TW");
}

TWString projectFolder()
{
    MutexLock lock(folderLock());
    // The return value is copied before the lock is released, so a caller never holds a reference
    // into the shared string.
    return folderValue();
}

void setProjectFolder(const TWString& folder)
{
    MutexLock lock(folderLock());
    folderValue() = folder;
}

void readProjectFolder(AConfigFile& config)
{
    setProjectFolder(config.getValue("AppConfig", "ProjDir", IVariant(defaultProjectFolder())).toString());
}

void makeFileName(const TWString& name, std::int32_t version, int kind, FileRef& out)
{
    TWString path(name);
    std::replace(path.begin(), path.end(), '.', '\\');
    switch (kind) {
    case KeyAssetFile::Character:
        out.name = "TW\\" + path;
        break;
    case KeyAssetFile::Scene:
        out.name = "TW\\" + path + ".irt";
        break;
    case KeyAssetFile::AssetBag:
        out.name = "TW\\" + path + ".iab";
        break;
    case KeyAssetFile::AuthoringScene:
        out.name = projectFolder() + "\\" + path + ".aut";
        break;
    case KeyAssetFile::AuthoringAssetBag:
        out.name = projectFolder() + "\\" + path + ".aab";
        break;
    case KeyAssetFile::ClassFile:
        out.name = "TW\\classes\\" + path + ".twcls";
        break;
    default:
        break;
    }
    out.version = version;
}

bool convertFileVer(TWString& name)
{
    static constexpr std::string_view OldEnding = "_22k.wav.pcm";
    if (name.empty())
        TW_LOG(LogLevel::Warning, "playAudio", "KeyAssetFile", "convertFileVer", "There is an empty audio filename here.");
    // Also keeps the subtraction below from wrapping, and catches the empty name after its
    // warning. A name that is nothing but the ending stays as it is.
    if (name.size() <= OldEnding.size())
        return false;
    const std::size_t at = name.size() - OldEnding.size();
    if (!TWString(name.substr(at)).equalsNoCase(OldEnding))
        return false;
    // "Door_22K.WAV.pcm" has 16 characters and the ending 12, so at is 4 and the result is
    // "Door.wav.pcm", with the new ending in lower case.
    name.replace(at, OldEnding.size(), ".wav.pcm");
    return true;
}

} // namespace TW
