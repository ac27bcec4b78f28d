#include "graphics/GraphicRendererRegistry.h"

namespace TW {

namespace {

// The back-ends' managers and renderer sets are attached where they are built.
const RendererRegistration kSkia{"Skia", RendererKind::All, nullptr, nullptr};
const RendererRegistration kNativeOS{"NativeOS", RendererKind::All, nullptr, nullptr};
const RendererRegistration kGDIPlus{"GDIPlus", RendererKind::All, nullptr, nullptr};
const RendererRegistration kGDI{"GDI", RendererKind::All, nullptr, nullptr};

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
    if (!r || !r->createManager)
        return nullptr;
    return r->createManager();
}

std::vector<const RendererRegistration*> GraphicRendererRegistry::listRenderers()
{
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
