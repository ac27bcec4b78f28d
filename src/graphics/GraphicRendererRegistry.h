#pragma once
// The renderer back-ends the program knows, by name, in registration order:
// "Skia", "NativeOS", "GDIPlus" and "GDI" are built in. A record makes either
// a renderer manager or, for a back-end without one, a set of renderers.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/ARendererManager.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace TW {

struct RendererRegistration {
    // Appends the back-end's renderers of the kinds for the pixel format; answers how many.
    using RendererFactory = std::function<std::int32_t(std::int32_t pixelFormat, std::int32_t kindMask,
                                                       std::vector<CountedPointer<APrimitiveRenderer>>& out)>;
    using ManagerFactory = std::function<CountedPointer<Tarnwick::ARendererManager>()>;

    TWString name;
    // The renderer kinds the back-end provides (1 blitter, 2 text, 4 2D).
    std::int32_t kinds = 0;
    RendererFactory createRenderers;
    ManagerFactory createManager;
};

class GraphicRendererRegistry {
public:
    // Starts with the built-in records.
    GraphicRendererRegistry();

    // The record must outlive the registry.
    void registerRenderer(const RendererRegistration* record);
    // Names compare exactly.
    bool hasRenderer(const TWString& name) const;
    // The first record of the name; null when there is none.
    const RendererRegistration* find(const TWString& name) const;
    // What the record's manager factory makes; null for an unknown name or a
    // record without a manager factory.
    CountedPointer<Tarnwick::ARendererManager> createManager(const TWString& name) const;
    // The records in registration order (the built-ins again when the list was emptied).
    std::vector<const RendererRegistration*> listRenderers();
    std::vector<TWString> listRendererNames();
    void clear() { m_records.clear(); }

private:
    void registerBuiltIns();

    std::vector<const RendererRegistration*> m_records;
};

} // namespace TW
