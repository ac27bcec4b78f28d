/*
 * Keeps one shared copy of each interned text and hands out its address as the atom. The hash of a
 * text picks a shard, and that shard's lock covers the lookup and the insertion, so two threads
 * interning the same text get the same address. The table is made on first use and registers
 * clear() as an exit handler; clear() frees the texts, so earlier atoms must not be read after it.
 */
#include "foundation/NameAtom.h"

#include "foundation/ExitHandlers.h"
#include "foundation/FuncHandle.h"
#include "foundation/Mutex.h"
#include "platform/NeverDestroyed.h"

#include <cctype>
#include <unordered_set>

namespace TW {

namespace {

// The transparent hash and equality let the set be searched with a string_view, without building a
// TWString first. Both must treat a stored text and a view of the same characters alike.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using AtomSet = std::unordered_set<TWString, TextHash, TextEqual>;

// Sharded by hash so that threads interning different names rarely meet.
constexpr std::size_t kShards = 16;

struct Shard {
    Mutex mutex;
    AtomSet atoms;
};

struct AtomTable {
    Shard shards[kShards];
};

Mutex& creationMutex()
{
    static NeverDestroyed<Mutex> m;
    return *m;
}

std::atomic<AtomTable*> g_table{nullptr};

const TWString& emptyText()
{
    static const NeverDestroyed<TWString> s;
    return *s;
}

AtomTable& table()
{
    AtomTable* t = g_table.load(std::memory_order_acquire);
    if (t)
        return *t;
    bool created = false;
    {
        MutexLock lock(creationMutex());
        // Read again under the lock, because another thread may have made the table since the
        // first look. The release store pairs with the acquire loads, so whoever sees the pointer
        // also sees a fully built table.
        t = g_table.load(std::memory_order_acquire);
        if (!t) {
            t = new AtomTable;
            g_table.store(t, std::memory_order_release);
            created = true;
        }
    }
    // Outside the table's locks: the exit-handler lock is taken before them when
    // the handlers run.
    if (created)
        registerExitHandler(new FuncHandleG<void>(&NameAtomTable::clear));
    return *t;
}

} // namespace

const TWString& NameAtom::text() const
{
    return m_text ? *m_text : emptyText();
}

NameAtom NameAtomTable::intern(std::string_view text)
{
    const std::size_t hash = TextHash{}(text);
    // Bits 7 to 10 of the hash choose the shard: 0x480 shifted by 7 is 9, hence shard 9.
    Shard& shard = table().shards[(hash >> 7) % kShards];
    MutexLock lock(shard.mutex);
    auto it = shard.atoms.find(text);
    if (it == shard.atoms.end())
        it = shard.atoms.emplace(text).first;
    // Elements of an unordered_set keep their address when it rehashes, so the atom stays good
    // while the set grows.
    return NameAtom(&*it);
}

NameAtom NameAtomTable::intern(const char* text)
{
    // Null gives the atom of the empty text, which is not equal to a null NameAtom.
    return intern(std::string_view(text ? text : ""));
}

NameAtom NameAtomTable::intern(const TWString& text)
{
    return intern(text.view());
}

NameAtom NameAtomTable::emptyAtom()
{
    return intern(std::string_view());
}

void NameAtomTable::clear()
{
    MutexLock lock(creationMutex());
    delete g_table.exchange(nullptr, std::memory_order_acq_rel);
}

std::size_t NameAtomTable::size()
{
    // Asking for the size does not create a table. Shards are locked one after another, so the sum
    // is no snapshot while other threads intern.
    AtomTable* t = g_table.load(std::memory_order_acquire);
    if (!t)
        return 0;
    std::size_t n = 0;
    for (auto& shard : t->shards) {
        MutexLock lock(shard.mutex);
        n += shard.atoms.size();
    }
    return n;
}

void splitToAtoms(std::vector<NameAtom>& out, const TWString& text, char delimiter)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    // The cast matters: isspace is undefined for negative char values. With ',' as delimiter, "
    // red,, blue " yields "red" and "blue".
    auto isSeparator = [&](char c) { return c == delimiter || std::isspace(static_cast<unsigned char>(c)); };
    while (i < n) {
        while (i < n && isSeparator(text[i]))
            ++i;
        std::size_t start = i;
        while (i < n && !isSeparator(text[i]))
            ++i;
        if (i > start)
            out.push_back(NameAtomTable::intern(std::string_view(text).substr(start, i - start)));
    }
}

void ObjectIndexMap::add(NameAtom a)
{
    // A repeated atom keeps its first index, so indexes already handed out stay valid.
    if (a.isNull() || m_index.count(a.get()))
        return;
    m_index.emplace(a.get(), static_cast<int>(m_objects.size()));
    m_objects.push_back(a);
}

int ObjectIndexMap::indexOf(NameAtom a) const
{
    auto it = m_index.find(a.get());
    // The first atom added also has index 0; contains() tells it from one that is absent.
    return it == m_index.end() ? 0 : it->second;
}

} // namespace TW
