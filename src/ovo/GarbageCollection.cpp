// Mark and sweep over the object table, between invocations only.
//
// Roots: the objects waiting for "onSceneLoaded", the pinned handles (scene
// script objects) and the static reference fields of every loaded class. Marking
// follows the reference fields of an object's class and its super classes, and
// the elements of reference arrays, with a work list: a script's list of a
// million nodes must not take a million machine stack frames. Slots are script
// data: a value that names no live entry of the table is no reference.
//
// Every unreachable object whose class has "finalize" gets it called before
// anything is freed, so finalizers of a cycle still see each other; then the
// unreachable objects are freed. Objects that finalizers make are not swept.
#include "ovo/Interpreter.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace TW {

namespace {

class Marker {
public:
    Marker(const ObjectEntry* objects, std::uint32_t count, std::vector<std::uint8_t>& marks,
           std::vector<std::uint32_t>& pending)
        : m_objects(objects), m_marks(marks), m_pending(pending)
    {
        m_marks.assign(count, 0);
        m_pending.clear();
    }

    void push(std::int32_t handle)
    {
        const auto h = static_cast<std::uint32_t>(handle);
        if (h == 0 || h >= m_marks.size() || m_marks[h] || !m_objects[h].data)
            return;
        m_marks[h] = 1;
        m_pending.push_back(h);
    }

    void drain()
    {
        while (!m_pending.empty()) {
            const ObjectEntry& e = m_objects[m_pending.back()];
            m_pending.pop_back();
            if (e.data->isArray()) {
                const auto* array = static_cast<const JArray*>(e.data);
                if (array->elementType() == JType::Reference && array->elementSize() == 4)
                    for (std::uint32_t i = 0; i < array->length(); ++i)
                        push(array->slots()[i]);
                continue;
            }
            for (const JClass* c = e.cls; c; c = c->m_super)
                for (const JField& f : c->m_fields)
                    if (f.m_type == JType::Reference)
                        pushSlot(f.isStatic() ? static_cast<const JObject&>(*c) : *e.data, f.m_slot);
        }
    }

    void pushStatics(const JClass& cls)
    {
        for (const JField& f : cls.m_fields)
            if (f.isStatic() && f.m_type == JType::Reference)
                pushSlot(cls, f.m_slot);
    }

    bool marked(std::uint32_t h) const { return m_marks[h] != 0; }

private:
    void pushSlot(const JObject& holder, std::int32_t slot)
    {
        if (static_cast<std::uint32_t>(slot) < holder.slotCount())
            push(holder.slots()[slot]);
    }

    const ObjectEntry* m_objects;
    std::vector<std::uint8_t>& m_marks;
    std::vector<std::uint32_t>& m_pending;
};

} // namespace

void Interpreter::collectGarbage()
{
    if (m_depth != 0 || !m_allocated)
        return;

    // Unreachable entries with their data as found, in handle order.
    // Finalizers run scripts: the list is this collection's own while they do.
    std::vector<std::pair<std::uint32_t, JObject*>> garbage = std::move(m_garbage);
    garbage.clear();
    {
        const std::uint32_t count = m_objectCapacity;
        Marker marker(m_objects, count, m_marks, m_markPending);
        for (const Registration& r : m_registrations) {
            marker.push(r.handle);
            marker.drain();
        }
        for (std::int32_t h : m_pinned) {
            marker.push(h);
            marker.drain();
        }
        bool finalizers = false;
        m_loader.forEachClass([&marker, &finalizers](const JClass& cls) {
            marker.pushStatics(cls);
            marker.drain();
            finalizers = finalizers || (cls.m_flags & ClassFlag::HasFinalizer);
        });
        // A string constant whose Strings are all unreachable lets its char array go
        // with them: its next ldc makes a new one (before any finalizer runs one).
        m_loader.forEachClass([&marker](JClass& cls) {
            auto& sharing = cls.m_sharingConstants;
            sharing.erase(std::remove_if(sharing.begin(), sharing.end(),
                                         [&marker](JConstant* c) {
                                             if (marker.marked(c->m_sharedChars))
                                                 return false;
                                             c->m_sharedChars = 0;
                                             return true;
                                         }),
                          sharing.end());
        });
        if (!finalizers) {
            // No finalizer to run first: each unreachable object goes as the sweep
            // finds it.
            for (std::uint32_t h = 1; h < count; ++h) {
                ObjectEntry& e = m_objects[h];
                if (e.data && !marker.marked(h)) {
                    m_pool.keep(e.data, m_storageClasses[h]);
                    e = ObjectEntry();
                    --m_liveCount;
                }
            }
            m_allocated = false;
            m_garbage = std::move(garbage);
            return;
        }
        for (std::uint32_t h = 1; h < count; ++h)
            if (m_objects[h].data && !marker.marked(h))
                garbage.emplace_back(h, m_objects[h].data);
    }

    static const NameAtom finalize = NameAtomTable::intern("finalize");
    const std::uint64_t epoch = m_stopEpoch;
    for (const auto& [h, data] : garbage) {
        const ObjectEntry& e = m_objects[h];
        if (e.data != data || !e.cls || !(e.cls->m_flags & ClassFlag::HasFinalizer))
            continue;
        IVariant ignored;
        invoke(ignored, static_cast<std::int32_t>(h), finalize, {}, 0);
        // A finalizer that stopped or reset the machine ends the collection: the
        // marks no longer describe the table.
        if (m_stopEpoch != epoch)
            return;
    }
    for (const auto& [h, data] : garbage)
        if (m_objects[h].data == data)
            releaseObject(h);
    m_allocated = false;
    garbage.clear();
    m_garbage = std::move(garbage);
}

} // namespace TW
