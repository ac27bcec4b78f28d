/*
 * Opens, reads, writes, positions and truncates files behind one interface, over either a C stream
 * or a descriptor. Both open methods validate their arguments through the same helpers, which
 * leave the reason for a refusal in errno, and set m_opened only once the system has opened the
 * file. Reads, writes and seeks test that flag first, so a closed file answers with 0, -1 or
 * false. A separate ownership flag decides whether close() releases the stream or descriptor or
 * merely forgets it. The factories at the end make closed files by kind number.
 */
#include "foundation/AFile.h"

#include "foundation/IFile.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <stdio_ext.h>

namespace TW {

namespace {

bool includesRead(FileAccess access)
{
    return access == FileAccess::Read || access == FileAccess::ReadWrite;
}

bool includesWrite(FileAccess access)
{
    return access == FileAccess::Write || access == FileAccess::ReadWrite;
}

// Any value other than Begin and End becomes SEEK_CUR, so both seek methods check validOrigin
// before they call this.
int whenceOf(SeekOrigin origin)
{
    return origin == SeekOrigin::Begin ? SEEK_SET : (origin == SeekOrigin::End ? SEEK_END : SEEK_CUR);
}

} // namespace

std::size_t AFile::readAt(void* buffer, std::size_t count, std::int64_t offset)
{
    // This fallback moves the file's position, and a failed seek gives 0 just as the end of the
    // file does. Both classes here override it.
    return seek(offset, SeekOrigin::Begin) ? read(buffer, count) : 0;
}

int AFile::lastError(TWString& text)
{
    // The code is taken before the text is built, so that the text and the returned code describe
    // the same error.
    const int code = Platform::lastErrorCode();
    text += Platform::errorText(code);
    return code;
}

bool AFile::validOpenArguments(FileAccess access, OpenMode openMode)
{
    // The range tests rely on the enumerators being consecutive. Win32File::open also depends on
    // them, because it indexes a table with the open mode.
    if (access < FileAccess::Read || access > FileAccess::ReadWrite || openMode < OpenMode::CreateNew ||
        openMode > OpenMode::OpenAlways) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool AFile::openAllowed(const TWString& path, FileAccess access, OpenMode openMode, bool& exists)
{
    // Written before the first return, so the caller has a defined value even after a refusal.
    exists = false;
    if (!validOpenArguments(access, openMode))
        return false;
    exists = IFile::exists(path);
    const bool readOnly = access == FileAccess::Read;
    bool allowed = true;
    int cause = 0;
    // Read access may never create a file. OpenAlways on a missing path is refused with ENOENT for
    // Read but allowed for ReadWrite.
    switch (openMode) {
    case OpenMode::CreateNew:
        allowed = !readOnly && !exists;
        // Lack of write access outranks the existing file: CreateNew with Read reports EACCES even
        // when the path exists.
        cause = readOnly ? EACCES : EEXIST;
        break;
    case OpenMode::CreateAlways:
        allowed = !readOnly;
        cause = EACCES;
        break;
    case OpenMode::OpenExisting:
        allowed = exists;
        cause = ENOENT;
        break;
    case OpenMode::OpenAlways:
        allowed = !(readOnly && !exists);
        cause = ENOENT;
        break;
    }
    if (!allowed)
        errno = cause;
    return allowed;
}

// ---- StdioFile

StdioFile::StdioFile(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin)
{
    // A constructor has no result to return, so the caller learns of a failure from isOpen().
    open(path, access, openMode, origin);
}

StdioFile::StdioFile(std::FILE* stream) : m_stream(stream)
{
    // m_ownsStream keeps its default of false, which is what makes close() leave the caller's
    // stream open.
    m_opened = stream != nullptr;
}

StdioFile::~StdioFile()
{
    StdioFile::close();
}

std::size_t StdioFile::read(void* buffer, std::size_t count)
{
    if (!m_opened || !buffer)
        return 0;
    // With an item size of 1 the result counts bytes. A short count can mean the end of the file
    // or an error.
    return std::fread(buffer, 1, count, m_stream);
}

std::size_t StdioFile::readAt(void* buffer, std::size_t count, std::int64_t offset)
{
    if (!m_opened || !buffer)
        return 0;
    // Bytes still in the stream's buffer would be missing from the descriptor.
    if (__fpending(m_stream) > 0 && std::fflush(m_stream) != 0)
        return 0;
    return Platform::readHandleAt(fileno(m_stream), buffer, count, offset);
}

std::size_t StdioFile::write(const void* buffer, std::size_t count)
{
    if (!m_opened || !buffer)
        return 0;
    return std::fwrite(buffer, 1, count, m_stream);
}

bool StdioFile::seek(std::int64_t offset, SeekOrigin origin)
{
    if (!m_opened || !validOrigin(origin))
        return false;
    // fseek takes a long, so a 32-bit long would cut large offsets. The build stops there instead.
    static_assert(sizeof(long) >= sizeof(std::int64_t), "long file offsets");
    return std::fseek(m_stream, static_cast<long>(offset), whenceOf(origin)) == 0;
}

std::int64_t StdioFile::tell()
{
    if (!m_opened)
        return -1;
    return std::ftell(m_stream);
}

bool StdioFile::flush()
{
    // fflush of a null stream would flush every stream of the process.
    return m_opened && std::fflush(m_stream) == 0;
}

void StdioFile::close()
{
    if (m_opened && m_ownsStream)
        std::fclose(m_stream);
    // The fields are reset even when nothing was open, so a second close() does nothing more.
    // m_modeChar survives for the next open.
    m_stream = nullptr;
    m_ownsStream = false;
    m_opened = false;
}

bool StdioFile::open(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin)
{
    if (m_opened)
        close();
    bool exists = false;
    if (!openAllowed(path, access, openMode, exists))
        return false;
    // OpenAlways is settled here by what openAllowed found. With ReadWrite in binary, an existing
    // file gets "r+b" and a missing one "w+b".
    OpenMode mode = openMode;
    if (mode == OpenMode::OpenAlways)
        mode = exists ? OpenMode::OpenExisting : OpenMode::CreateAlways;
    TWString text;
    // Write access alone also takes "r+", because "w" would empty the existing file.
    if (mode == OpenMode::OpenExisting)
        text = includesWrite(access) ? "r+" : "r";
    else
        text = includesRead(access) ? "w+" : "w";
    // Only binary has a meaning to the C library here; text files need no translation.
    if (m_modeChar == 'b')
        text += 'b';
    // The test above may race with another creator: let the system refuse as well.
    if (mode == OpenMode::CreateNew)
        text += 'x';
    m_stream = Platform::openStream(path, text.c_str());
    if (!m_stream)
        return false;
    m_path = path;
    // Must be set before the seek below, which refuses a closed file.
    m_opened = true;
    m_ownsStream = true;
    seek(0, origin);
    return true;
}

bool StdioFile::truncate(std::int64_t size)
{
    if (!m_opened)
        return false;
    // Clears the end-of-file and error marks. The flush then has to come before the cut, or
    // buffered bytes written later could make the file longer again.
    std::clearerr(m_stream);
    if (std::fflush(m_stream) != 0)
        return false;
    return Platform::truncateStream(m_stream, size);
}

// ---- Win32File

Win32File::Win32File(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin)
{
    open(path, access, openMode, origin);
}

Win32File::~Win32File()
{
    Win32File::close();
}

std::size_t Win32File::read(void* buffer, std::size_t count)
{
    if (!m_opened || !buffer)
        return 0;
    return Platform::readHandle(m_handle, buffer, count);
}

std::size_t Win32File::readAt(void* buffer, std::size_t count, std::int64_t offset)
{
    // The last offset accepted is 2147483647; 2147483648 already gives 0 bytes. Unlike seek(),
    // this sets no errno.
    if (!m_opened || !buffer || offset > 0x7FFFFFFF)
        return 0;
    return Platform::readHandleAt(m_handle, buffer, count, offset);
}

std::size_t Win32File::write(const void* buffer, std::size_t count)
{
    if (!m_opened || !buffer)
        return 0;
    return Platform::writeHandle(m_handle, buffer, count);
}

bool Win32File::seek(std::int64_t offset, SeekOrigin origin)
{
    if (!m_opened || !validOrigin(origin))
        return false;
    // The limit applies to the argument, not to the resulting position. Negative values pass,
    // since seeks from the end or the current position need them.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        errno = EINVAL;
        return false;
    }
    return Platform::seekHandle(m_handle, offset, whenceOf(origin)) >= 0;
}

std::int64_t Win32File::tell()
{
    if (!m_opened)
        return -1;
    // A seek by 0 from the current position moves nothing and returns where the descriptor stands.
    return Platform::seekHandle(m_handle, 0, SEEK_CUR);
}

bool Win32File::flush()
{
    return m_opened && Platform::flushHandle(m_handle);
}

void Win32File::close()
{
    if (m_opened && m_ownsHandle)
        Platform::closeHandle(m_handle);
    m_handle = InvalidHandle;
    m_ownsHandle = false;
    m_opened = false;
    // Back to unknown, so that a later openRegular() or attachHandle(), which do not set the
    // length, cannot show that of an earlier file.
    m_lengthAtOpen = -1;
}

bool Win32File::open(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin)
{
    if (m_opened)
        close();
    // An existing file needs no look first: the open itself fails with ENOENT.
    bool exists = false;
    if (openMode == OpenMode::OpenExisting ? !validOpenArguments(access, openMode)
                                           : !openAllowed(path, access, openMode, exists))
        return false;
    // Indexed by OpenMode, so the order must follow its values 0 to 3. The check above has already
    // refused any other value.
    static constexpr Platform::Creation creations[] = {Platform::Creation::New, Platform::Creation::Always,
                                                        Platform::Creation::Existing,
                                                        Platform::Creation::OpenAlways};
    // Stays -1, meaning unknown, unless openFile fills it in.
    std::int64_t length = -1;
    const int fd = Platform::openFile(path, includesRead(access), includesWrite(access),
                                      creations[static_cast<int>(openMode)], &length);
    if (fd < 0)
        return false;
    m_handle = fd;
    m_path = path;
    // Set before the seek below, which would otherwise refuse the file. The result of that seek
    // does not change the result of the open.
    m_opened = true;
    m_ownsHandle = true;
    m_lengthAtOpen = length;
    // A new descriptor is at the start already.
    if (origin != SeekOrigin::Begin)
        (void)seek(0, origin);
    return true;
}

bool Win32File::truncate(std::int64_t size)
{
    // The end is set at the current position, so the seek must come first and the position is left
    // at the new end. It also limits the size: 2147483648 fails with EINVAL.
    if (!m_opened || !seek(size, SeekOrigin::Begin))
        return false;
    Platform::flushHandle(m_handle);
    return Platform::setHandleEnd(m_handle);
}

bool Win32File::openRegular(const TWString& path)
{
    if (m_opened)
        close();
    // This path skips openAllowed, since it neither creates nor writes.
    const int fd = Platform::openRegularFile(path);
    if (fd < 0)
        return false;
    m_handle = fd;
    m_path = path;
    m_opened = true;
    m_ownsHandle = true;
    return true;
}

void Win32File::attachHandle(Handle handle)
{
    // Releases an owned handle and clears m_ownsHandle, which then stays false for the attached
    // one.
    close();
    if (!Platform::handleIsValid(handle))
        return;
    m_handle = handle;
    m_opened = true;
}

// ---- FileFactory

bool FileFactory::unlink(const TWString& path)
{
    // Operations on paths do not depend on the kind of file, so the base class forwards them. They
    // are virtual, so a factory can still replace them.
    return IFile::unlink(path);
}

bool FileFactory::exists(const TWString& path)
{
    return IFile::exists(path);
}

bool FileFactory::access(const TWString& path, int mode)
{
    return IFile::access(path, mode);
}

std::int32_t FileFactory::size(const TWString& path)
{
    return IFile::size(path);
}

bool FileFactory::rename(const TWString& from, const TWString& to)
{
    return IFile::rename(from, to);
}

namespace {

class StdioFileFactory : public FileFactory {
public:
    explicit StdioFileFactory(char modeChar) : m_modeChar(modeChar) {}
    std::unique_ptr<AFile> create() override
    {
        auto file = std::make_unique<StdioFile>();
        // Has to happen before the file is opened, because open() reads the character when it
        // builds the mode text.
        file->setModeChar(m_modeChar);
        return file;
    }

private:
    char m_modeChar;
};

class Win32FileFactory : public FileFactory {
public:
    std::unique_ptr<AFile> create() override { return std::make_unique<Win32File>(); }
};

} // namespace

FileFactory* FileFactory::forKind(int kind)
{
    // Built once, on the first call. The map keeps ownership, so callers must not delete the
    // pointer they get.
    static const auto factories = [] {
        std::map<int, std::unique_ptr<FileFactory>> m;
        m.emplace(0, std::make_unique<StdioFileFactory>('b'));
        m.emplace(1, std::make_unique<StdioFileFactory>('t'));
        m.emplace(2, std::make_unique<Win32FileFactory>());
        return m;
    }();
    const auto it = factories.find(kind);
    return it == factories.end() ? nullptr : it->second.get();
}

} // namespace TW
