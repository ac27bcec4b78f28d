/*
 * Reads and writes through one AFile pointer, whether the file was opened here from a path or lent
 * by the caller. Transfers are all or nothing: a short count goes to one failure routine that
 * logs, closes the file and throws. The stored path is set only for a file opened here, and it
 * decides how the size is found.
 */
#include "foundation/FileStorage.h"

#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/StorageLog.h"

namespace TW {

FileStorage::FileStorage(const TWString& path, bool writing)
    : m_owned(std::make_unique<StdioFile>(path, writing ? FileAccess::ReadWrite : FileAccess::Read,
                                          writing ? OpenMode::CreateAlways : OpenMode::OpenExisting,
                                          SeekOrigin::Begin)),
      m_path(path)
{
    // Reads, writes and seeks use m_file alone, so an owned file and a lent one take the same
    // route.
    m_file = m_owned.get();
    setWriting(writing);
}

FileStorage::FileStorage(AFile* file, bool writing) : m_file(file)
{
    setWriting(writing);
}

FileStorage::~FileStorage() = default;

void FileStorage::attach(AFile* file, bool writing)
{
    // Deletes a file opened here; for a lent one m_owned is null and nothing happens.
    m_owned.reset();
    m_file = file;
    // The path named the previous file.
    m_path.clear();
    setWriting(writing);
}

void FileStorage::fail(bool reading, std::size_t asked, std::size_t got)
{
    const char* method = reading ? "Read" : "Write";
    TWString text;
    int code = 0;
    // The error is fetched before close() below, which could replace it; with no file the code
    // stays 0.
    if (m_file)
        code = m_file->lastError(text);
    const TWString& path = m_path.empty() && m_file ? m_file->path() : m_path;
    logStreamSite(LogLevel::Error, "Util", "FileStorage", method, "FileStorage", reading ? 123 : 144,
                  [&](StringStream& s) {
                      s << "Preparing to throw FileStorage::" << method << " error, with errno = " << code
                        << ", and msg = " << text << (reading ? ", tried to read " : ", tried to write ")
                        << static_cast<unsigned long>(asked) << (reading ? " bytes and only read " : " bytes and only wrote ")
                        << static_cast<unsigned long>(got) << (reading ? " from file: " : " to file: ") << path;
                  });
    if (m_file)
        m_file->close();
    throw IException(ErrorCode::General, TWString("FileStorage::") + method + " error");
}

std::size_t FileStorage::write(const void* data, std::size_t n)
{
    // Zero bytes succeed even with no file; otherwise a missing file counts as 0 bytes written and
    // fails.
    if (n == 0)
        return 0;
    const std::size_t written = m_file ? m_file->write(data, n) : 0;
    if (written < n)
        fail(false, n, written);
    return written;
}

std::size_t FileStorage::read(void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    const std::size_t got = m_file ? m_file->read(data, n) : 0;
    if (got < n)
        fail(true, n, got);
    return got;
}

std::uint64_t FileStorage::size()
{
    if (!m_path.empty()) {
        // Buffered bytes count too.
        if (m_file && isWriting())
            m_file->flush();
        // A negative size is no answer, so measuring by seeking takes over.
        const std::int32_t n = IFile::size(m_path);
        if (n >= 0)
            return static_cast<std::uint64_t>(n);
    }
    if (!m_file)
        return 0;
    // Goes to the end and back, so that the next read or write continues where it was.
    const std::int64_t here = m_file->tell();
    if (here < 0 || !m_file->seek(0, SeekOrigin::End))
        return 0;
    const std::int64_t end = m_file->tell();
    m_file->seek(here, SeekOrigin::Begin);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::uint64_t FileStorage::position()
{
    const std::int64_t at = m_file ? m_file->tell() : 0;
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool FileStorage::seek(std::int64_t offset, SeekOrigin whence)
{
    return m_file && m_file->seek(offset, whence);
}

} // namespace TW
