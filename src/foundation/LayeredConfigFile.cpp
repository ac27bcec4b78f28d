/*
 * Keeps one merged set of sections for reading and passes each change on to one chosen layer as
 * well. Layers sit in a map ordered by priority, and rebuild copies their sections into the view
 * so that the winning layer comes last. The write and session layers are looked up on first use
 * and remembered until rebuild or setLayer clears them. Methods holding the lock call others that
 * take it again, so the same thread must be able to lock it repeatedly.
 */
#include "foundation/LayeredConfigFile.h"

namespace TW {

LayeredConfigFile::LayeredConfigFile() : AConfigFile(true)
{
    rebuild();
}

LayeredConfigFile::~LayeredConfigFile()
{
    MutexLock hold(m_lock);
    m_layers.clear();
}

bool LayeredConfigFile::addLayer(AConfigFile* config, bool owned, int priority)
{
    // A view that is its own layer would write into itself without end.
    if (!config || config == this)
        return false;
    // Takes ownership before the refusal below, so an early return deletes an owned configuration.
    // Being declared before the lock, it is destroyed after this call's lock is released.
    std::unique_ptr<AConfigFile> owner(owned ? config : nullptr);
    MutexLock hold(m_lock);
    LayerList& list = m_layers[priority];
    if (singleLayerPriority(priority) && !list.empty())
        return false;
    list.push_front(LayerEntry{config, std::move(owner), priority});
    rebuild();
    return true;
}

bool LayeredConfigFile::setLayer(int priority, AConfigFile* config, bool owned)
{
    MutexLock hold(m_lock);
    if (singleLayerPriority(priority)) {
        const auto it = m_layers.find(priority);
        if (it != m_layers.end()) {
            // Setting the layer that is already there must not delete it on the way.
            for (auto& entry : it->second)
                if (entry.config == config)
                    (void)entry.owner.release();
            m_layers.erase(it);
        }
    }
    // Cleared here too, because addLayer returns before its rebuild when the configuration is
    // null, and the caches could then point to an erased layer.
    m_writeLayerCache = nullptr;
    m_sessionLayerCache = nullptr;
    return addLayer(config, owned, priority);
}

AConfigFile* LayeredConfigFile::layerAt(int priority)
{
    MutexLock hold(m_lock);
    const auto it = m_layers.find(priority);
    return it == m_layers.end() || it->second.empty() ? nullptr : it->second.front().config;
}

AConfigFile* LayeredConfigFile::chooseLayer(int preferred)
{
    if (AConfigFile* layer = layerAt(preferred))
        return layer;
    // The map runs from the lowest number up, so with layers at 3 and 5 and 4 preferred, 3 is
    // chosen. Lists without entries are passed over.
    for (const auto& [priority, list] : m_layers)
        if (!list.empty())
            return list.front().config;
    return nullptr;
}

AConfigFile* LayeredConfigFile::writeLayer()
{
    MutexLock hold(m_lock);
    if (!m_writeLayerCache)
        m_writeLayerCache = chooseLayer(4);
    return m_writeLayerCache;
}

AConfigFile* LayeredConfigFile::sessionLayer()
{
    MutexLock hold(m_lock);
    if (!m_sessionLayerCache)
        m_sessionLayerCache = chooseLayer(1);
    return m_sessionLayerCache;
}

// Takes no lock around the choice; its callers hold it, so the layer cannot be replaced between
// being chosen and being written.
AConfigFile* LayeredConfigFile::targetLayer(bool persistent)
{
    return persistent ? writeLayer() : sessionLayer();
}

void LayeredConfigFile::setSection(const TWString& section, const VDictionary& content)
{
    MutexLock hold(m_lock);
    AConfigFile::setSection(section, content);
    if (AConfigFile* layer = writeLayer())
        layer->setSection(section, content);
}

void LayeredConfigFile::setValue(const TWString& section, const char* key, const IVariant& value)
{
    setValue(section, TWString(key), value);
}

void LayeredConfigFile::setValue(const TWString& section, const TWString& key, const IVariant& value)
{
    setValue(section, key, value, true);
}

void LayeredConfigFile::setValue(const TWString& section, const TWString& key, const IVariant& value, bool persistent)
{
    MutexLock hold(m_lock);
    // The view shows the new value at once, whatever layer stores it. If layer 1 holds the same
    // key and the write goes to layer 4, the next rebuild lets layer 1's value win again.
    AConfigFile::setValue(section, key, value);
    if (AConfigFile* layer = targetLayer(persistent))
        layer->setValue(section, key, value);
}

bool LayeredConfigFile::removeSection(const TWString& section)
{
    MutexLock hold(m_lock);
    const bool merged = AConfigFile::removeSection(section);
    AConfigFile* layer = writeLayer();
    // Kept apart from the view's result so that both removals run; joining the calls with || would
    // skip the layer after a success. Other layers keep their copy, which a later rebuild merges
    // back.
    const bool layered = layer && layer->removeSection(section);
    return merged || layered;
}

bool LayeredConfigFile::removeValue(const TWString& section, const char* key)
{
    return removeValue(section, TWString(key), true);
}

bool LayeredConfigFile::removeValue(const TWString& section, const TWString& key)
{
    return removeValue(section, key, true);
}

bool LayeredConfigFile::removeValue(const TWString& section, const TWString& key, bool persistent)
{
    MutexLock hold(m_lock);
    const bool merged = AConfigFile::removeValue(section, key);
    AConfigFile* layer = targetLayer(persistent);
    const bool layered = layer && layer->removeValue(section, key);
    return merged || layered;
}

void LayeredConfigFile::reload()
{
    MutexLock hold(m_lock);
    for (auto& [priority, list] : m_layers)
        for (auto& entry : list)
            entry.config->reload();
    // Needed after the layers have reread their data, since the view holds merged content of its
    // own.
    rebuild();
}

bool LayeredConfigFile::save()
{
    MutexLock hold(m_lock);
    m_changed = false;
    AConfigFile* layer = writeLayer();
    // Without a layer there is nothing to store, which counts as success.
    return layer ? layer->save() : true;
}

void LayeredConfigFile::rebuild()
{
    MutexLock hold(m_lock);
    // The set of layers may have changed, so both choices are made afresh at the next write.
    m_writeLayerCache = nullptr;
    m_sessionLayerCache = nullptr;
    // Highest number first and, within a priority, the earliest added first: what is
    // merged later overwrites, so the lowest number and the latest layer win.
    for (auto level = m_layers.rbegin(); level != m_layers.rend(); ++level) {
        for (auto entry = level->second.rbegin(); entry != level->second.rend(); ++entry) {
            ConfigNameSet names;
            entry->config->getSections(names);
            for (const auto& name : names) {
                const CountedPointer<VDictionary> section = entry->config->getSection(name);
                if (!section || section->empty())
                    continue;
                // Indexing adds a null entry for a new name, which is filled just below. An
                // existing section is merged into, so a section that no layer has any more stays
                // in the view.
                CountedPointer<VDictionary>& merged = sections()[name];
                if (!merged)
                    merged = makeCounted<VDictionary>();
                mergeDictionary(*merged, *section);
            }
        }
    }
}

} // namespace TW
