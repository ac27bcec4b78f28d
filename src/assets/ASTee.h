#pragma once
// A store that asks a primary store and one or more secondary stores the same
// thing. The primary's answer counts; the secondaries are asked so that their
// behaviour and timing can be compared, and every disagreement is logged (category
// "ASTee", level 7). Its file handles do the same for reads and writes and log how
// long the primary and the secondary took.
//
// The locks guard the lists only: the inner stores and handles are called outside
// them and lock for themselves.
#include "assets/LocalStore.h"
#include "foundation/Mutex.h"

#include <vector>

namespace TW {

class AssetFileHandleTee : public AssetFileHandle {
public:
    explicit AssetFileHandleTee(const TWString& name = TWString()) : AssetFileHandle(0, 0), m_name(name) {}

    // Appends a handle; null is not added. The first one is the primary's.
    void addHandle(const CountedPointer<AssetFileHandle>& handle);
    std::size_t handleCount() const;
    const TWString& name() const { return m_name; }

    std::int32_t Save(const void* data, std::int32_t count) override;
    std::int32_t Load(void* data, std::int32_t count) override;
    // The primary reads into the caller's buffer and gives the answer (and its
    // exceptions); the others read into scratch memory. Both are timed.
    std::int32_t FileSeekRead(void* data, std::int32_t count, std::uint32_t offset) override;
    // Every handle writes the caller's bytes; the primary's answer counts.
    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override;
    void MarkEOF() override;
    // The primary's numbers; 0 without handles.
    std::uint32_t revision() const override;
    std::uint32_t size() const override;
    std::uint32_t bytesWritten() const override;
    void streamOut(Storage& storage) override;
    // The primary reads the caller's storage; the others take the primary's state.
    void streamIn(Storage& storage) override;
    void markInvalid() override;

    using AssetFileHandle::FileSeekRead;

protected:
    // -999 without handles.
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override;

private:
    std::vector<CountedPointer<AssetFileHandle>> handles() const;
    void trace(const char* operation) const;
    // The primary's call and every other handle's, timed and logged; the primary's answer.
    template <class Primary, class Other>
    std::int32_t timed(const char* operation, Primary primary, Other other);

    mutable Mutex m_lock;
    std::vector<CountedPointer<AssetFileHandle>> m_handles;
    TWString m_name;
};

class ASTee : public LocalStore {
public:
    // Appends a store; the first one is the primary.
    void addStore(const CountedPointer<StoreBackend>& store);
    std::vector<CountedPointer<StoreBackend>> stores() const;

    bool enabled() override;
    // The primary accounts for the caller's group; every other store works on an
    // empty group of its own.
    void preLoad(AssetGroup& group) override;
    // A tee handle over every handle that came back, in store order; null when no
    // store had the file.
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    bool isLocalStore() override;
    bool isFileStore() override;
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    bool isWriteable() override;
    // Its stores'.
    void writtenFiles(std::vector<TWString>& out) override;
    // The primary works on the caller's reference (list); the others on copies.
    bool stat(FileRef& ref) override;
    bool statFiles(FileRefList& refs) override;
    bool publish(const PublishRecord& record) override;
    bool remove(const FileRef& ref) override;
    bool done(const FileRef& ref) override;
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    void publishingIncrement(std::int32_t increment) override;
    std::int32_t publishingIncrement() override;
    void flushCache(int flags) override;
    void requested(const FileRef& ref) override;

private:
    mutable Mutex m_lock;
    std::vector<CountedPointer<StoreBackend>> m_stores;
};

} // namespace TW
