#pragma once
// A Storage over an open file. Reading past the end of the file, like any short
// read or write, is a failure: logged, then IException code 1.
#include "foundation/AFile.h"
#include "foundation/Storage.h"

#include <memory>

namespace TW {

class FileStorage : public Storage {
public:
    // Opens the path as a binary StdioFile of its own: read and write, created or
    // truncated, for writing; read-only, existing, for reading. A refused open is
    // reported by the first read or write.
    FileStorage(const TWString& path, bool writing);
    // Uses an open file that stays the caller's.
    FileStorage(AFile* file, bool writing);
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    // Throws code 1 "FileStorage::Write error" (and closes the file) on a short write.
    std::size_t write(const void* data, std::size_t n) override;
    // Throws code 1 "FileStorage::Read error" (and closes the file) on a short read.
    std::size_t read(void* data, std::size_t n) override;
    std::uint64_t size() override;
    std::uint64_t position() override;
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return true; }

    // Frees an owned previous file and uses the given one, which stays the caller's.
    virtual void attach(AFile* file, bool writing);

    AFile* file() const { return m_file; }
    const TWString& path() const { return m_path; }

private:
    [[noreturn]] void fail(bool reading, std::size_t asked, std::size_t got);

    AFile* m_file = nullptr;
    std::unique_ptr<AFile> m_owned;
    TWString m_path;
};

} // namespace TW
