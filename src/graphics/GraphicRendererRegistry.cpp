/*
 * Maps renderer names to the factories that make their managers or renderer sets. The constructor
 * files the built-in records, registerRenderer appends more, and lookups by name walk the same
 * list from the front, so the earliest record of a name wins. The list holds bare pointers, which
 * is why the built-in records are constants with static lifetime. After clear, lookups find
 * nothing until a listing puts the built-ins back.
 */
#include "graphics/GraphicRendererRegistry.h"

#include "foundation/AppLog.h"
#include "graphics/RendererManagers.h"

namespace TW {

namespace {

CountedPointer<Tarnwick::ARendererManager> makeSkia()
{
    return makeCounted<Tarnwick::SkiaRendererManager>();
}

CountedPointer<Tarnwick::ARendererManager> makeGdiPlus()
{
    return makeCounted<Tarnwick::GDIPlusRendererManager>();
}

// The plain GDI set has no manager of its own.
CountedPointer<Tarnwick::ARendererManager> noGdiManager()
{
    TW_LOG(LogLevel::Info, "Graphics", "GraphicRendererRegistry", "createManager",
           "The GDI renderers have no renderer manager");
    return nullptr;
}

const RendererRegistration kSkia{"Skia", RendererKind::All, &Tarnwick::createSkiaRenderers, &makeSkia};
const RendererRegistration kNativeOS{"NativeOS", RendererKind::All, &Tarnwick::createGdiPlusRenderers, &makeGdiPlus};
const RendererRegistration kGDIPlus{"GDIPlus", RendererKind::All, &Tarnwick::createGdiPlusRenderers, &makeGdiPlus};
const RendererRegistration kGDI{"GDI", RendererKind::All, &Tarnwick::createGdiRenderers, &noGdiManager};

} // namespace

GraphicRendererRegistry::GraphicRendererRegistry()
{
    registerBuiltIns();
}

void GraphicRendererRegistry::registerBuiltIns()
{
    for (const RendererRegistration* r : {&kSkia, &kNativeOS, &kGDIPlus, &kGDI})
        m_records.push_back(r);
}

void GraphicRendererRegistry::registerRenderer(const RendererRegistration* record)
{
    if (record)
        m_records.push_back(record);
}

const RendererRegistration* GraphicRendererRegistry::find(const TWString& name) const
{
    for (const RendererRegistration* r : m_records)
        if (r->name == name)
            return r;
    return nullptr;
}

bool GraphicRendererRegistry::hasRenderer(const TWString& name) const
{
    return find(name) != nullptr;
}

CountedPointer<Tarnwick::ARendererManager> GraphicRendererRegistry::createManager(const TWString& name) const
{
    const RendererRegistration* r = find(name);
    // An unknown name and a record with an empty factory both answer null, as does "GDI", whose
    // factory runs but makes nothing.
    if (!r || !r->createManager)
        return nullptr;
    return r->createManager();
}

std::vector<const RendererRegistration*> GraphicRendererRegistry::listRenderers()
{
    // Only a wholly empty list is refilled: after clear and one registerRenderer the listing shows
    // that single record.
    if (m_records.empty())
        registerBuiltIns();
    return m_records;
}

std::vector<TWString> GraphicRendererRegistry::listRendererNames()
{
    std::vector<TWString> names;
    for (const RendererRegistration* r : listRenderers())
        names.push_back(r->name);
    return names;
}

} // namespace TW
