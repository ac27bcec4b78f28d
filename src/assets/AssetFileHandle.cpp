/*
 * Bounds reads by the bytes a file handle has present and streams its three numbers. The
 * three-argument FileSeekRead checks the offset, trims the count and calls the back-end's read;
 * the overload with a context goes through it and turns a failure into 0.
 */
#include "assets/AssetFileHandle.h"

#include "assets/AssetError.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"

#include <algorithm>

namespace TW {

std::int32_t AssetFileHandle::FileSeekRead(void* data, std::int32_t count, std::uint32_t offset)
{
    // Tested before the offset, so a null buffer gives 0 even where the offset would throw.
    if (!data)
        return 0;
    // Read once: the check and the subtraction below must use the same number, or a file cut in
    // between would make the difference wrap.
    const std::uint32_t present = bytesWritten();
    if (offset > present) {
        const IException e(AssetError::SeekPastEnd, "AssetFileHandle::FileSeekRead: seek past end of file.");
        TW_LOG(LogLevel::Error, "Res", "AssetFileHandle", "FileSeekRead",
               "About to throw exception " << e << " for file handle with revision = " << revision()
                                           << ", size = " << size() << ", bytes written = " << present
                                           << ", valid = " << static_cast<int>(valid())
                                           << ", when requesting to begin reading at bytes = " << offset);
        throw e;
    }
    const std::uint32_t available = present - offset;
    // With 100 bytes present and offset 90, a count of 50 or -1 becomes 10; at offset 100 it
    // becomes 0. The cap keeps the result positive as a signed count.
    if (count < 0 || static_cast<std::uint32_t>(count) > available)
        count = static_cast<std::int32_t>(std::min<std::uint32_t>(available, 0x7FFFFFFF));
    return read(data, count, offset);
}

std::int32_t AssetFileHandle::FileSeekRead(void* data, std::int32_t count, std::uint32_t offset, const char* context)
{
    if (offset > bytesWritten()) {
        TW_LOG(LogLevel::Error, "Res", "AssetFileHandle", "FileSeekRead",
               "Avoided exception for file handle with revision = "
                   << revision() << ", size = " << size() << ", bytes written = " << bytesWritten()
                   << ", valid = " << static_cast<int>(valid())
                   << ", when requesting to begin reading at bytes = " << offset << " for ctx = " << context);
        return 0;
    }
    try {
        return FileSeekRead(data, count, offset);
    } catch (const IException& e) {
        // Another reader may have cut the file meanwhile, or the back-end failed.
        TW_LOG(LogLevel::Error, "Res", "AssetFileHandle", "FileSeekRead",
               "Caught " << e << " for ctx = " << context);
        return 0;
    }
}

void AssetFileHandle::streamOut(Storage& storage)
{
    storage.writeCompactUInt(revision());
    storage.writeCompactUInt(bytesWritten());
    storage.writeCompactUInt(size());
}

void AssetFileHandle::streamIn(Storage& storage)
{
    // The values carry no tags, so they must be read in the order streamOut writes them.
    setRevision(storage.readCompactUInt());
    setBytesWritten(storage.readCompactUInt());
    setSize(storage.readCompactUInt());
}

} // namespace TW
