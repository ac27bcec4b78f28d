// The runtime's file-format version and the one the supervisor service publishes.
#include "assets/KeyAssetFile.h"

#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"

#include <atomic>

namespace TW {

namespace {

// A plain word: a stale read only delays a version-mismatch message.
std::atomic<std::int32_t> g_serverFormatVersion{static_cast<std::int32_t>(KeyAssetFile::RuntimeFormatVersion)};

Mutex& queryLock()
{
    static Mutex lock;
    return lock;
}

std::function<std::int32_t()>& queryFunction()
{
    static std::function<std::int32_t()> query;
    return query;
}

} // namespace

std::uint32_t getRuntimeFormatVersion()
{
    return KeyAssetFile::RuntimeFormatVersion;
}

std::int32_t getServerRTFormatVersion()
{
    return g_serverFormatVersion.load(std::memory_order_relaxed);
}

void postRuntimeVersionMismatch()
{
    auto message = makeCounted<VDictionary>(
        VDictionary::Entries{{"message", IVariant("Runtime is wrong version.")}, {"priority", IVariant(0)}});
    postThreadMessage("Runtime", "VersionMismatch", IVariant(message));
}

bool setServerRTFormatVersion(std::int32_t version, bool notify)
{
    // The same version again ends here, so a mismatch is announced when the version changes and
    // not at each check.
    if (version == g_serverFormatVersion.load(std::memory_order_relaxed))
        return false;
    // The constant is made signed for the comparison; otherwise a negative version would count as
    // a huge unsigned one and post the message.
    if (version > static_cast<std::int32_t>(KeyAssetFile::RuntimeFormatVersion) && notify)
        postRuntimeVersionMismatch();
    g_serverFormatVersion.store(version, std::memory_order_relaxed);
    return false;
}

std::function<std::int32_t()> setPubRTFormatVersionQuery(std::function<std::int32_t()> query)
{
    MutexLock lock(queryLock());
    // After the swap the parameter holds the earlier query, which the caller gets back and can
    // reinstall.
    std::swap(queryFunction(), query);
    return query;
}

bool checkServerRTFormatVersion(bool async, bool notify)
{
    if (async) {
        // The pool runs this function again with async false; true here means only that the work
        // was queued, not that a version was received.
        ThreadManager::getPolicy("pool")->queueWork(makeBackgroundWork(
            "checkServerRTFormatVersion", [notify] { checkServerRTFormatVersion(false, notify); }));
        return true;
    }
    try {
        std::function<std::int32_t()> query;
        {
            // Only the copy is made under the lock, so a slow query does not block
            // setPubRTFormatVersionQuery.
            MutexLock lock(queryLock());
            query = queryFunction();
        }
        // Thrown to the handler below, so a missing query and one that fails with an IException
        // both end as a warning and false.
        if (!query)
            throw IException(ErrorCode::General, "getPubRTFormatVersion: no supervisor service client");
        return setServerRTFormatVersion(query(), notify);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Res", "KeyAssetFile", "checkServerRTFormatVersion", "Caught " << e);
        return false;
    }
}

} // namespace TW
