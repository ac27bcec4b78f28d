#pragma once
// Open files: AFile is the interface, StdioFile works over a C stream and Win32File
// over a system file handle (a descriptor here). One thread uses a file at a time.
#include "foundation/SeekOrigin.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace TW {

enum class FileAccess : int { Read = 0, Write = 1, ReadWrite = 2 };

enum class OpenMode : int {
    CreateNew = 0,    // refused when the file exists
    CreateAlways = 1, // create or truncate
    OpenExisting = 2,
    OpenAlways = 3,   // open or create
};


class AFile {
public:
    AFile() = default;
    AFile(const AFile&) = delete;
    AFile& operator=(const AFile&) = delete;
    virtual ~AFile() = default;

    virtual const TWString& path() const { return m_path; }
    // The bytes transferred; 0 when not open.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    virtual std::size_t write(const void* buffer, std::size_t count) = 0;
    virtual std::size_t writeString(const TWString& text) { return write(text.data(), text.size()); }
    [[nodiscard]] virtual bool seek(std::int64_t offset, SeekOrigin origin) = 0;
    // count bytes at the offset; the position afterwards is unspecified, and files
    // that can read without moving it do so (no seek for a read anywhere).
    virtual std::size_t readAt(void* buffer, std::size_t count, std::int64_t offset);
    // -1 when not open.
    virtual std::int64_t tell() = 0;
    [[nodiscard]] virtual bool flush() = 0;
    virtual void close() = 0;
    // Closes first when open; a refused open leaves the file closed.
    [[nodiscard]] virtual bool open(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin) = 0;
    [[nodiscard]] virtual bool truncate(std::int64_t size) = 0;
    // Appends the system's text for the last error and returns its code.
    virtual int lastError(TWString& text);

    bool isOpen() const { return m_opened; }

protected:
    // The open rules shared by both kinds: false (nothing opened) when the access and
    // open mode do not allow the open; exists tells whether the file is there.
    static bool openAllowed(const TWString& path, FileAccess access, OpenMode openMode, bool& exists);
    // The access and open mode are ones the files know (else EINVAL).
    static bool validOpenArguments(FileAccess access, OpenMode openMode);
    static bool validOrigin(SeekOrigin origin) { return origin >= SeekOrigin::Begin && origin <= SeekOrigin::Current; }

    TWString m_path;
    bool m_opened = false;
};

class StdioFile : public AFile {
public:
    StdioFile() = default;
    StdioFile(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin);
    // Uses a stream that stays the caller's: closing the file does not close it.
    explicit StdioFile(std::FILE* stream);
    ~StdioFile() override;

    std::size_t read(void* buffer, std::size_t count) override;
    std::size_t write(const void* buffer, std::size_t count) override;
    bool seek(std::int64_t offset, SeekOrigin origin) override;
    // Straight from the descriptor, after the stream's pending writes; the stream's
    // position stays where it was.
    std::size_t readAt(void* buffer, std::size_t count, std::int64_t offset) override;
    std::int64_t tell() override;
    bool flush() override;
    void close() override;
    bool open(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin) override;
    bool truncate(std::int64_t size) override;

    // 'b' binary (the default) or 't' text; text needs no translation here.
    virtual void setModeChar(char c) { m_modeChar = c; }
    virtual char modeChar() const { return m_modeChar; }

    std::FILE* stream() const { return m_stream; }

private:
    std::FILE* m_stream = nullptr;
    bool m_ownsStream = false;
    char m_modeChar = 'b';
};

class Win32File : public AFile {
public:
    using Handle = int;
    static constexpr Handle InvalidHandle = -1;

    Win32File() = default;
    Win32File(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin);
    ~Win32File() override;

    std::size_t read(void* buffer, std::size_t count) override;
    std::size_t write(const void* buffer, std::size_t count) override;
    // Offsets are 32-bit: larger ones are refused.
    bool seek(std::int64_t offset, SeekOrigin origin) override;
    std::size_t readAt(void* buffer, std::size_t count, std::int64_t offset) override;
    std::int64_t tell() override;
    // Writes the file's data through to the disk.
    bool flush() override;
    void close() override;
    bool open(const TWString& path, FileAccess access, OpenMode openMode, SeekOrigin origin) override;
    // Seeks to the size and sets the end of the file there.
    bool truncate(std::int64_t size) override;
    // Uses a handle that stays the caller's; open when the handle is valid.
    virtual void attachHandle(Handle handle);
    // An existing regular file, for reading: a folder, a FIFO or a device is refused
    // at once (see lastError), so that reading settings never waits on a pipe.
    bool openRegular(const TWString& path);

    Handle handle() const { return m_handle; }
    // The file's length when open() opened it; -1 when unknown.
    std::int64_t lengthAtOpen() const { return m_lengthAtOpen; }

private:
    Handle m_handle = InvalidHandle;
    std::int64_t m_lengthAtOpen = -1;
    bool m_ownsHandle = false;
};

// Makers of file objects by kind: 0 binary StdioFile, 1 text StdioFile, 2 Win32File.
// The three register themselves on first use and go at exit.
class FileFactory {
public:
    virtual ~FileFactory() = default;
    // A new closed file of this factory's kind.
    virtual std::unique_ptr<AFile> create() = 0;
    virtual void destroy(std::unique_ptr<AFile> file) { file.reset(); }
    virtual bool unlink(const TWString& path);
    virtual bool exists(const TWString& path);
    virtual bool access(const TWString& path, int mode);
    virtual std::int32_t size(const TWString& path);
    virtual bool rename(const TWString& from, const TWString& to);

    // Null for an unknown kind.
    static FileFactory* forKind(int kind);
};

} // namespace TW
