#pragma once
// The Storage through which the program reads and writes an asset file by name:
// images, palettes, sound, speech, data files and key asset files. It reads
// straight through the file's handle, or, for a file packed as "CMP2", from a copy
// unpacked once in memory.
//
// "CMP2" file, integers most significant byte first: the signature (4 bytes), 4
// bytes not read, the revision word (copied over bytes 8 to 11 of the unpacked
// data), the unpacked size, then one gzip stream of the unpacked data.
#include "assets/AssetFileHandle.h"
#include "assets/FileRef.h"
#include "foundation/Storage.h"

#include <string>

namespace TW {

class ResStorage : public Storage {
public:
    static constexpr std::uint32_t PackedHeaderSize = 16;

    // Takes a reference to an open handle (null: nothing to read).
    ResStorage(const CountedPointer<AssetFileHandle>& handle, bool writing);
    // Opens the file through the local stores of the search path "default"; a file
    // that no store has leaves the storage without a handle.
    ResStorage(const FileRef& ref, bool writing);
    ~ResStorage() override;

    // Nothing to read (no file, an empty file, a writing storage) or a read past the
    // unpacked copy throws AssetError::ResStorageFailed. Through a handle a read
    // answers fewer bytes at the end of the present bytes, and 0 from there on.
    std::size_t read(void* data, std::size_t n) override;
    // Without a handle throws AssetError::ResStorageFailed.
    std::size_t write(const void* data, std::size_t n) override;
    std::uint64_t size() override { return m_size; }
    std::uint64_t position() override { return m_position; }
    // The position never moves: true only when the target is where it already is.
    bool seek(std::int64_t offset, SeekOrigin whence) override;
    bool canSeek() const override { return false; }

    const FileRef& fileRef() const { return m_ref; }
    AssetFileHandle* handle() const { return m_handle.get(); }
    // True when reads are served from an unpacked "CMP2" copy.
    bool unpacked() const { return m_unpacked; }

private:
    void initialize();
    void unpack(std::uint32_t declaredSize, const unsigned char* header);

    FileRef m_ref;
    CountedPointer<AssetFileHandle> m_handle;
    std::string m_buffer;
    std::uint32_t m_size = 0;
    std::uint32_t m_position = 0;
    bool m_unpacked = false;
};

} // namespace TW
