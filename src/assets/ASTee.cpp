/*
 * Fans each call out to a list of stores, or to the handles those stores returned, and hands back
 * the first entry's answer. Calls work on a snapshot of the list taken under the lock, and the
 * entries are called after it is released. open and create gather the stores' handles into one tee
 * handle, through which later reads and writes reach them all. firstAnswer compares yes/no answers
 * and logs a difference, while firstOfAll asks without comparing. Reads and stat calls touch the
 * caller's object for the first entry alone; the others get scratch memory or copies.
 */
#include "assets/ASTee.h"

#include "assets/AssetGroup.h"
#include "foundation/AppLog.h"
#include "foundation/HiResStopwatch.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/Variant.h"

#include <algorithm>
#include <vector>

namespace TW {

namespace {

const char* const kTee = "ASTee";
const char* const kHandleTee = "AssetFileHandleTee";

void traceTee(const char* operation)
{
    TW_LOG(LogLevel::Debug, kTee, "B", operation, operation);
}

void disagreement(const char* text)
{
    TW_LOG(LogLevel::Debug, kTee, "B", "", text);
}

// Null for a store that is not a LocalStore, and the caller decides what that means: done counts
// such a store as done, remove, files and isWriteable count it as false, and create and requested
// pass it over.
LocalStore* asLocal(const CountedPointer<StoreBackend>& store)
{
    return dynamic_cast<LocalStore*>(store.get());
}

// The first store's answer; every other store is asked the same and a different
// answer is logged.
template <class Call>
bool firstAnswer(const std::vector<CountedPointer<StoreBackend>>& stores, bool whenEmpty, const char* failure,
                 Call call)
{
    if (stores.empty())
        return whenEmpty;
    // The front store is called first and the others follow in order, even after a difference;
    // files relies on this order. Answers of true, false, true log one difference and return true.
    const bool first = call(stores.front());
    for (std::size_t i = 1; i < stores.size(); ++i)
        if (call(stores[i]) != first)
            disagreement(failure);
    return first;
}

// The first one's answer, when there is one; every other one is asked as well.
template <class Item, class Result, class Ask>
Result firstOfAll(const std::vector<Item>& all, Result whenEmpty, Ask ask)
{
    // The others are asked before the front one, and their answers are dropped.
    for (std::size_t i = 1; i < all.size(); ++i)
        ask(all[i]);
    return all.empty() ? whenEmpty : ask(all.front());
}

// Work for the secondary stores' pre-load: nothing missing, never run.
class EmptyAssetGroup : public AssetGroup {
public:
    void run() override {}
};

TWString milliseconds(double value)
{
    return IVariant(value).toString();
}

} // namespace

// ---------------------------------------------------------------------------------
// Handles

void AssetFileHandleTee::addHandle(const CountedPointer<AssetFileHandle>& handle)
{
    if (!handle)
        return;
    MutexLock hold(m_lock);
    m_handles.push_back(handle);
}

std::size_t AssetFileHandleTee::handleCount() const
{
    MutexLock hold(m_lock);
    return m_handles.size();
}

std::vector<CountedPointer<AssetFileHandle>> AssetFileHandleTee::handles() const
{
    MutexLock hold(m_lock);
    // The copy's counted pointers keep the handles alive while the caller works without the lock.
    // A handle added meanwhile is first seen by the next call.
    return m_handles;
}

void AssetFileHandleTee::trace(const char* operation) const
{
    TW_LOG(LogLevel::Debug, kHandleTee, kHandleTee, "", operation);
}

std::int32_t AssetFileHandleTee::Save(const void* data, std::int32_t count)
{
    trace("Save");
    return FileSeekWrite(data, count, 0);
}

std::int32_t AssetFileHandleTee::Load(void* data, std::int32_t count)
{
    trace("Load");
    return FileSeekRead(data, count, 0);
}

std::int32_t AssetFileHandleTee::FileSeekRead(void* data, std::int32_t count, std::uint32_t offset)
{
    trace("FileSeekRead");
    return timed(
        "FileSeekRead", [&](AssetFileHandle& h) { return h.FileSeekRead(data, count, offset); },
        [&](AssetFileHandle& h) {
            // Scratch room for what this handle can give, never more than asked.
            const std::uint32_t present = h.bytesWritten();
            // Compared before subtracting because the numbers are unsigned: with 100 bytes
            // present, offset 80 leaves 20 and offset 120 leaves 0, not a huge number.
            const std::uint32_t available = present > offset ? present - offset : 0;
            // A negative count gets room for everything available. With 20 available, a count of
            // 50 gives 20 and a count of 5 gives 5.
            const std::uint32_t room = count < 0 ? available : std::min(available, static_cast<std::uint32_t>(count));
            // At least one byte, so that data() points at real memory when nothing is available.
            std::vector<unsigned char> scratch(std::max<std::uint32_t>(room, 1));
            try {
                h.FileSeekRead(scratch.data(), count, offset);
            } catch (const IException& e) {
                // A secondary's IException ends here in the log, so the primary's answer still
                // reaches the caller.
                TW_LOG(LogLevel::Debug, kHandleTee, kHandleTee, "FileSeekRead", "Caught " << e);
            }
        });
}

std::int32_t AssetFileHandleTee::FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset)
{
    trace("FileSeekWrite");
    // One call serves both roles: a write only reads the caller's buffer, so the handles can share
    // it without scratch memory.
    const auto write = [&](AssetFileHandle& h) { return h.FileSeekWrite(data, count, offset); };
    return timed("FileSeekWrite", write, write);
}

template <class Primary, class Other>
std::int32_t AssetFileHandleTee::timed(const char* operation, Primary primary, Other other)
{
    const auto all = handles();
    if (all.empty())
        return 0;
    HiResStopwatch watch;
    double start = watch.elapsed(1);
    // The primary runs first, so its exception reaches the caller before a secondary is called.
    const std::int32_t answer = primary(*all.front());
    const double first = watch.elapsed(1) - start;
    double last = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        start = watch.elapsed(1);
        other(*all[i]);
        // Overwritten on each round: with three or more handles the log shows the last one's time,
        // and with a single handle it shows zero.
        last = watch.elapsed(1) - start;
    }
    TW_LOG(LogLevel::Debug, kHandleTee, kHandleTee, operation,
           operation << " primary = " << milliseconds(first) << " millsec vs secondary = " << milliseconds(last)
                     << " millsec.");
    return answer;
}

void AssetFileHandleTee::MarkEOF()
{
    trace("MarkEOF");
    for (const auto& handle : handles())
        handle->MarkEOF();
}

std::uint32_t AssetFileHandleTee::revision() const
{
    trace("revision");
    return firstOfAll(handles(), 0u, [](const auto& h) { return h->revision(); });
}

std::uint32_t AssetFileHandleTee::size() const
{
    trace("size");
    return firstOfAll(handles(), 0u, [](const auto& h) { return h->size(); });
}

std::uint32_t AssetFileHandleTee::bytesWritten() const
{
    trace("bytesWritten");
    return firstOfAll(handles(), 0u, [](const auto& h) { return h->bytesWritten(); });
}

void AssetFileHandleTee::streamOut(Storage& storage)
{
    trace("streamOut");
    const auto all = handles();
    if (all.empty())
        return;
    all.front()->streamOut(storage);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // The others write into storage that is thrown away, so the caller's storage receives one
        // handle's state and not several in a row.
        MemStorage scratch(true);
        all[i]->streamOut(scratch);
    }
}

void AssetFileHandleTee::streamIn(Storage& storage)
{
    trace("streamIn");
    const auto all = handles();
    if (all.empty())
        return;
    all.front()->streamIn(storage);
    if (all.size() < 2)
        return;
    MemStorage state(true);
    // The primary has already consumed the caller's storage, so its state is written out again as
    // the source for the others.
    all.front()->streamOut(state);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Each handle gets a storage of its own, so that one's reading position does not carry
        // over to the next.
        MemStorage copy(state.buffer(), false);
        all[i]->streamIn(copy);
    }
}

void AssetFileHandleTee::markInvalid()
{
    trace("markInvalid");
    AssetFileHandle::markInvalid();
    for (const auto& handle : handles())
        handle->markInvalid();
}

std::int32_t AssetFileHandleTee::read(void* destination, std::int32_t count, std::uint32_t offset)
{
    trace("read");
    const auto all = handles();
    if (all.empty())
        return -999;
    const std::int32_t answer = all.front()->FileSeekRead(destination, count, offset);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Sized by the primary's answer, not by count: if 100 bytes were asked for and 40 came,
        // the others are asked for 40. An answer of -1 asks them for 0 bytes, with one byte of
        // room.
        std::vector<unsigned char> scratch(static_cast<std::size_t>(std::max(answer, 1)));
        try {
            all[i]->FileSeekRead(scratch.data(), std::max(answer, 0), offset);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Debug, kHandleTee, kHandleTee, "read", "Caught " << e);
        }
    }
    return answer;
}

// ---------------------------------------------------------------------------------
// The store

void ASTee::addStore(const CountedPointer<StoreBackend>& store)
{
    if (!store)
        return;
    MutexLock hold(m_lock);
    m_stores.push_back(store);
}

std::vector<CountedPointer<StoreBackend>> ASTee::stores() const
{
    MutexLock hold(m_lock);
    return m_stores;
}

bool ASTee::enabled()
{
    traceTee("enabled");
    return firstAnswer(stores(), true, "enabled failed!", [](const auto& s) { return s->enabled(); });
}

void ASTee::preLoad(AssetGroup& group)
{
    traceTee("preLoad");
    const auto all = stores();
    if (all.empty())
        return;
    all.front()->preLoad(group);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // A new group on each round, so that nothing one store does to it reaches the next store
        // or the caller's group.
        EmptyAssetGroup own;
        all[i]->preLoad(own);
    }
}

CountedPointer<AssetFileHandle> ASTee::open(const FileRef& ref, OpenMode mode)
{
    traceTee("open");
    auto tee = makeCounted<AssetFileHandleTee>();
    // addHandle drops null, so a store without the file leaves no gap: if the first store returns
    // null and the second a handle, the second's handle becomes the tee's primary.
    for (const auto& store : stores())
        tee->addHandle(store->open(ref, mode));
    if (tee->handleCount() == 0)
        return nullptr;
    return tee;
}

CountedPointer<AssetFileHandle> ASTee::create(const FileRef& ref)
{
    traceTee("create");
    auto tee = makeCounted<AssetFileHandleTee>(ref.name);
    for (const auto& store : stores())
        if (LocalStore* local = asLocal(store))
            tee->addHandle(local->create(ref));
    if (tee->handleCount() == 0)
        return nullptr;
    return tee;
}

bool ASTee::isLocalStore()
{
    traceTee("isLocalStore");
    return firstOfAll(stores(), true, [](const auto& s) { return s->isLocalStore(); });
}

bool ASTee::isFileStore()
{
    traceTee("isFileStore");
    return firstOfAll(stores(), true, [](const auto& s) { return s->isFileStore(); });
}

void ASTee::writtenFiles(std::vector<TWString>& out)
{
    for (const CountedPointer<StoreBackend>& store : stores())
        store->writtenFiles(out);
}

bool ASTee::isWriteable()
{
    traceTee("isWriteable");
    return firstOfAll(stores(), false, [](const auto& s) {
        LocalStore* local = asLocal(s);
        return local && local->isWriteable();
    });
}

bool ASTee::stat(FileRef& ref)
{
    traceTee("dir");
    const auto all = stores();
    if (all.empty())
        return StoreBackend::stat(ref);
    const bool answer = all.front()->stat(ref);
    for (std::size_t i = 1; i < all.size(); ++i) {
        FileRef copy(ref);
        all[i]->stat(copy);
    }
    return answer;
}

bool ASTee::statFiles(FileRefList& refs)
{
    traceTee("dir");
    const auto all = stores();
    if (all.empty())
        return StoreBackend::statFiles(refs);
    // Taken before the primary works on the list, so that the others get it as the caller passed
    // it, without the primary's changes.
    const FileRefList asked(refs);
    const bool answer = all.front()->statFiles(refs);
    for (std::size_t i = 1; i < all.size(); ++i) {
        FileRefList copy(asked);
        all[i]->statFiles(copy);
    }
    return answer;
}

bool ASTee::publish(const PublishRecord& record)
{
    traceTee("publish");
    return firstAnswer(stores(), true, "publish failed!", [&](const auto& s) { return s->publish(record); });
}

bool ASTee::remove(const FileRef& ref)
{
    traceTee("remove");
    return firstAnswer(stores(), false, "remove failed!", [&](const auto& s) {
        LocalStore* local = asLocal(s);
        return local && local->remove(ref);
    });
}

bool ASTee::done(const FileRef& ref)
{
    traceTee("done");
    return firstAnswer(stores(), false, "done failed!", [&](const auto& s) {
        LocalStore* local = asLocal(s);
        return !local || local->done(ref);
    });
}

bool ASTee::files(const TWString& folder, std::vector<TWString>& out)
{
    traceTee("files");
    // Tells the first call from the later ones: firstAnswer starts with the front store, so that
    // store alone fills the caller's list. The flag drops even when that store is not local, and
    // the list then stays untouched.
    bool primary = true;
    return firstAnswer(stores(), false, "files failed!", [&](const auto& s) {
        LocalStore* local = asLocal(s);
        std::vector<TWString> scratch;
        const bool answer = local && local->files(folder, primary ? out : scratch);
        primary = false;
        return answer;
    });
}

void ASTee::publishingIncrement(std::int32_t increment)
{
    traceTee("publishingIncrement");
    for (const auto& store : stores())
        store->publishingIncrement(increment);
}

std::int32_t ASTee::publishingIncrement()
{
    traceTee("publishingIncrement");
    const auto all = stores();
    if (all.empty())
        return 0;
    // firstAnswer handles bool only, so the same comparison is written out here for a number.
    const std::int32_t first = all.front()->publishingIncrement();
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i]->publishingIncrement() != first)
            disagreement("publishingIncrement failed!");
    return first;
}

void ASTee::flushCache(int flags)
{
    traceTee("flushCache");
    for (const auto& store : stores())
        store->flushCache(flags);
}

void ASTee::requested(const FileRef& ref)
{
    traceTee("requested");
    for (const auto& store : stores())
        if (LocalStore* local = asLocal(store))
            local->requested(ref);
}

} // namespace TW
