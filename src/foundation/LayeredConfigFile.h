#pragma once
// The merged view of several configurations (layers), each under a priority number;
// the lowest number wins. The application's settings use four owned layers:
//   1 the session layer (MemoryConfigFile), 3 the current domain's settings
//   (MemoryConfigFile, replaced with setLayer), 4 TW.Ini (ConfigFile, takes every
//   persistent write), 5 the registry (RegistryConfigFile).
// Priorities 1, 3 and 4 hold one layer each; the others any number, the latest added
// winning. A rebuild merges the layers again without emptying the view first.
//
// Lock order: this object's lock, then a layer's.
#include "foundation/AConfigFile.h"

#include <list>
#include <map>
#include <memory>

namespace TW {

class LayeredConfigFile : public AConfigFile {
public:
    // Writable, no layers.
    LayeredConfigFile();
    // Deletes the owned layers; saves nothing itself.
    ~LayeredConfigFile() override;

    // Puts the configuration in front of the priority's list and rebuilds. Refused
    // (false) when priority 1, 3 or 4 already holds a layer; a refused owned
    // configuration is deleted at once.
    bool addLayer(AConfigFile* config, bool owned, int priority);
    bool addLayer(std::unique_ptr<AConfigFile> config, int priority) { return addLayer(config.release(), true, priority); }
    // For priorities 1, 3 and 4 first drops what the priority holds; then addLayer.
    bool setLayer(int priority, AConfigFile* config, bool owned);
    bool setLayer(int priority, std::unique_ptr<AConfigFile> config) { return setLayer(priority, config.release(), true); }
    // The front configuration of the priority, or null.
    AConfigFile* layerAt(int priority);

    // The layer that takes persistent writes: priority 4, else the lowest present.
    AConfigFile* writeLayer();
    // The layer that takes the other writes: priority 1, else the lowest present.
    AConfigFile* sessionLayer();

    using AConfigFile::getValue;
    // Sets the merged view, then the write layer.
    void setSection(const TWString& section, const VDictionary& content) override;
    void setValue(const TWString& section, const char* key, const IVariant& value) override;
    void setValue(const TWString& section, const TWString& key, const IVariant& value) override;
    // Sets the merged view, then the write layer when persistent, else the session layer.
    void setValue(const TWString& section, const TWString& key, const IVariant& value, bool persistent);
    bool removeSection(const TWString& section) override;
    bool removeValue(const TWString& section, const char* key) override;
    bool removeValue(const TWString& section, const TWString& key) override;
    bool removeValue(const TWString& section, const TWString& key, bool persistent);
    // Every layer's reload, then a rebuild.
    void reload() override;
    // Saves the write layer only.
    bool save() override;

    // Merges every layer into the view, highest priority number first.
    void rebuild();

private:
    struct LayerEntry {
        AConfigFile* config;
        std::unique_ptr<AConfigFile> owner; // set when the entry deletes the configuration
        int priority;
    };
    using LayerList = std::list<LayerEntry>;

    static bool singleLayerPriority(int priority) { return priority == 1 || priority == 3 || priority == 4; }
    AConfigFile* chooseLayer(int preferred);
    // The chosen layer, or null when there is none besides this view.
    AConfigFile* targetLayer(bool persistent);

    std::map<int, LayerList> m_layers;
    AConfigFile* m_writeLayerCache = nullptr;
    AConfigFile* m_sessionLayerCache = nullptr;
};

} // namespace TW
