// The administration client's log upload ("recordLog") and the report of this
// computer ("requestLog").
#include "services/IAdmin.h"

#include "foundation/AppLog.h"
#include "foundation/GzipStorage.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TW {

namespace {

// Bytes in each of the three excerpts taken from a long log.
constexpr std::uint64_t kLogPiece = 1048576;
constexpr std::int32_t kMinUploadTimeout = 10;

// Shared by the whole process and not locked here; recordLog holds the client's lock while it
// takes a number. The first handle is 0, so 0 is a valid handle.
std::int32_t& uploadCounter()
{
    static std::int32_t counter = 0;
    return counter;
}

// Reads exactly count bytes at offset; false on a short read.
bool readLogPiece(int fd, std::uint64_t offset, std::uint64_t count, std::string& into)
{
    // The piece is appended to what the text already holds. After a failure the text keeps its
    // enlarged size, so the caller has to discard it.
    const std::size_t start = into.size();
    into.resize(start + count);
    std::uint64_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on from what is done. It takes its
        // own offset and leaves the file position alone.
        const ssize_t n = ::pread(fd, into.data() + start + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before count bytes were read.
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Shifting by 10 turns bytes into units of 1024, rounded down: 3670016 skipped bytes are shown as
// 3584.
void appendSkipMarker(std::string& text, std::uint64_t skipped)
{
    char marker[64];
    std::snprintf(marker, sizeof marker, "\n\n ... skipped %d kbytes ...\n\n", static_cast<int>(skipped >> 10));
    text += marker;
}

// Refusals, unreadable files and finished uploads all report through this one message. Receivers
// match a result to its upload by the "handle" entry and read "errcode" and "errMessage" when
// "retval" is false.
void postUploadResult(const VDictionary& result)
{
    postThreadMessage("IAdmin", "RecordLog", IVariant(result));
}

// The network's shutdown has begun: nothing more is sent.
void refuseUpload(std::int32_t handle)
{
    VDictionary result;
    result["retval"] = IVariant(false);
    result["handle"] = IVariant(handle);
    result["errcode"] = IVariant(IAdmin::ShutDownError);
    result["errMessage"] = IVariant("The network is shutting down");
    postUploadResult(result);
    TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "recordLog", "Upload " << handle << " refused: the network is shutting down");
}

} // namespace

std::int32_t IAdmin::recordLog(const TWString& path, const TWString& description, const TWString& domain,
                               bool synchronous)
{
    std::int32_t handle = 0;
    {
        // Held only while the number is taken, not during the upload.
        MutexLock hold(lock());
        handle = uploadCounter()++;
    }
    // Claimed from now on: the network's shutdown waits for the upload (queued or under
    // way) instead of deleting the client, then the connections, under it, or going
    // offline before it is sent.
    Claim admin = claim();
    if (!admin) {
        refuseUpload(handle);
        return handle;
    }
    if (synchronous) {
        recordLogFile(*admin, path, description, domain, handle);
    } else {
        // The strings are captured by copy because the caller's references may be gone when the
        // work runs. The claim moves into the work, so it lasts beyond this call.
        ThreadManager::getDefaultPolicy()->queueWork(makeBackgroundWork(
            "IAdmin::recordLog", [admin = std::move(admin), path, description, domain, handle]() mutable {
                recordLogFile(*admin, path, description, domain, handle);
                // Gives the claim up as soon as the upload is over, not only when the work object
                // is destroyed.
                admin.reset();
            }));
    }
    return handle;
}

// Fills text with the whole file, or with its start, middle and end when it is longer than
// kWholeLogLimit. On failure it returns false with errorText set and text empty.
bool IAdmin::readLogForUpload(const TWString& path, std::string& text, TWString& errorText)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorText = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        errorText = std::strerror(errno);
    else if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
        errorText = S_ISREG(info.st_mode) ? "The file is empty" : "Not a plain file";
        ok = false;
    }
    if (ok) {
        // The size is fixed here, so lines appended to the log during the read are left out.
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size <= kWholeLogLimit) {
            ok = readLogPiece(fd, 0, size, text);
        } else {
            // For 10 MiB (10485760 bytes) the middle piece starts at 4718592 and the last at
            // 9437184, with 3670016 bytes skipped on either side. The values are unsigned, so
            // kWholeLogLimit must not be below three pieces, or the skipped lengths would wrap.
            const std::uint64_t middle = size / 2 - kLogPiece / 2;
            const std::uint64_t last = size - kLogPiece;
            ok = readLogPiece(fd, 0, kLogPiece, text);
            appendSkipMarker(text, middle - kLogPiece);
            ok = ok && readLogPiece(fd, middle, kLogPiece, text);
            appendSkipMarker(text, last - (middle + kLogPiece));
            ok = ok && readLogPiece(fd, last, kLogPiece, text);
        }
        if (!ok) {
            errorText = "The file got shorter while it was read";
            text.clear();
        }
    }
    ::close(fd);
    return ok;
}

// An unreadable file is reported from here and no request is made; otherwise uploadLog posts the
// result.
void IAdmin::recordLogFile(IAdmin& admin, const TWString& path, const TWString& description,
                           const TWString& domain, std::int32_t handle)
{
    std::string text;
    TWString errorText;
    if (!readLogForUpload(path, text, errorText)) {
        VDictionary result;
        result["retval"] = IVariant(false);
        result["handle"] = IVariant(handle);
        result["errcode"] = IVariant(LogFileError);
        result["errMessage"] = IVariant(errorText);
        postUploadResult(result);
        TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "recordLogFile", path << " - " << errorText);
        return;
    }
    uploadLog(admin, text, description, domain, handle);
}

// One unit of timeout per 16 KiB of compressed data, but at least 10: 1 MiB gives 64, and 100000
// bytes would give 6 and are raised to 10.
std::int32_t IAdmin::uploadTimeout(std::size_t gzipBytes)
{
    return std::max<std::int32_t>(kMinUploadTimeout, static_cast<std::int32_t>(gzipBytes / 16384));
}

void IAdmin::uploadLog(IAdmin& admin, const std::string& text, const TWString& description,
                       const TWString& domain, std::int32_t handle)
{
    VDictionary result;
    result["retval"] = IVariant(true);
    result["handle"] = IVariant(handle);
    if (NetApp::isOnline()) {
        try {
            MemStorage packed(true);
            {
                // The inner scope ends the compressor before the buffer is read, since a gzip
                // stream is complete only once it has been finished.
                GzipStorage gzip(&packed, GzipStorage::DefaultLevel);
                gzip.write(text.data(), text.size());
            }
            const std::string& bytes = packed.buffer();
            const Blob blob(bytes.begin(), bytes.end());
            const std::unique_ptr<Request> r = admin.createRequest("recordLog");
            *r << NetApp::getHostName() << NetApp::getHostIPAddress() << description << blob << domain;
            // Based on the compressed size, which is what actually travels.
            r->setTimeout(uploadTimeout(blob.size()));
            r->invoke(true, true);
            // The reply is read only after invoke has returned; its number goes to the receiver as
            // "oid".
            std::int32_t oid = 0;
            *r >> oid;
            result["oid"] = IVariant(oid);
        } catch (const IException& e) {
            // Replaces the true set at the start, so the one post below serves both outcomes.
            result["retval"] = IVariant(false);
            result["errcode"] = IVariant(static_cast<std::int32_t>(e.code()));
            result["errMessage"] = IVariant(e.message());
            TW_LOG(LogLevel::Info, "IAdmin", "IAdmin", "uploadLog", "Caught " << e.toString());
        }
    }
    postUploadResult(result);
}

// Appends the description of this computer to the request. The order and the casts fix the layout
// of the message, so changing either, or the type of a value, changes what the server receives.
void IAdmin::writeServiceReport(Request& r, const TWString& domain, bool crashed)
{
    r << domain << NetApp::getHostName() << NetApp::getHostIPAddress();

    int family = 0, code = 0;
    getOSVersion(family, code);
    r << static_cast<unsigned char>(code) << static_cast<unsigned char>(1);

    MemoryStatusKB memory;
    getMemoryStatusKB(memory);
    for (std::uint32_t value : {memory.memoryLoad, memory.totalPhysical, memory.availablePhysical,
                                memory.totalPageFile, memory.availablePageFile, memory.totalVirtual,
                                memory.availableVirtual})
        r << static_cast<std::int32_t>(value);

    std::uint64_t total = 0, totalFree = 0, available = 0;
    TWString diskError;
    // The flag sent next decides what follows it: three 64-bit numbers (total free, total,
    // available) on success, or the error text on failure.
    const bool disk = getDiskSpace(TWString(), total, totalFree, available, diskError);
    r << disk;
    if (disk)
        r << static_cast<long long>(totalFree) << static_cast<long long>(total) << static_cast<long long>(available);
    else
        r << diskError;

    CpuInfo cpu;
    // Here too a flag comes first, but when the processor is unknown nothing takes the place of
    // the details.
    const bool cpuKnown = getCpuInfo(cpu);
    r << cpuKnown;
    if (cpuKnown)
        r << cpu.architecture << cpu.processorName << static_cast<std::uint32_t>(cpu.speedMHz)
          << static_cast<std::uint32_t>(cpu.numberOfProcessors) << static_cast<std::uint32_t>(cpu.pageSize);

    // Computed once per process and reused.
    SystemRecord system;
    getSystemInfo(system);
    r << true << static_cast<std::int32_t>(system.directXVersion);
    r << crashed;

    const OSVersionDetails& os = osVersionDetails();
    r << os.servicePack << static_cast<short>(os.info.servicePackMajor)
      << static_cast<short>(os.info.servicePackMinor) << static_cast<std::int32_t>(os.info.buildNumber);

    // From here to the screen sizes the values are constants, the same for every computer.
    r << false << false << static_cast<unsigned char>(0) << static_cast<unsigned char>(0)
      << static_cast<unsigned char>(0) << TWString();
    r << true;
    r << static_cast<unsigned char>(1);
    // Largest, smallest, then the current screen.
    for (int pair : {1, 0, 2})
        r << static_cast<short>(system.displayModePairs[pair][0]) << static_cast<short>(system.displayModePairs[pair][1]);
    r << system.displayModeFlags[0] << system.displayModeFlags[1];
}

// Sends the report and waits for the server's answer, whether it wants the log. Exceptions from
// building or sending the request are logged and end in false, so a caller cannot tell a failed
// request from a plain no.
bool IAdmin::requestLog(const TWString& domain, bool crashed)
{
    try {
        const std::unique_ptr<Request> r = instance().createRequest("requestLog");
        writeServiceReport(*r, domain, crashed);
        // Has to be set before invoke, which sends the request.
        r->setSecure(true);
        r->setTimeout(10);
        r->invoke(true, true);
        bool wanted = false;
        *r >> wanted;
        return wanted;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "IAdmin", "IAdmin", "requestLog", "Caught " << e.toString());
    } catch (...) {
        TW_LOG(LogLevel::Note, "IAdmin", "IAdmin", "requestLog", "Caught unknown exception");
    }
    return false;
}

} // namespace TW
