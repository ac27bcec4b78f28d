/*
 * Turns a tool name into a tool. Registering a module copies its descriptors into records filed by
 * name; createTool looks the record up, which attaches the module with the runtime as owner and
 * then calls the descriptor's factory. Registry and records hold bare pointers to the modules, so
 * a module must outlive the registry.
 */
#include "runtime/Extensions.h"

#include "runtime/Tools.h"

namespace TW {

bool ApplicationModule::attach(IRuntime* owner, bool)
{
    m_owner = owner;
    return true;
}

namespace {

std::unique_ptr<ITool> makeSupervisorTool(IRuntime* owner, ApplicationModule* module)
{
    return std::make_unique<SupervisorTool>(owner, module);
}

// The tool belongs to the unique_ptr its factory returns, so nothing is left to free here.
void destroyNothing(ITool*) {}

} // namespace

ApplicationModule& supervisorModule()
{
    static ApplicationModule module(ApplicationDescriptor{"Supervisor", "Supervisor Tool", "",
                                                          ApplicationDescriptor::Tool, &makeSupervisorTool,
                                                          &destroyNothing});
    return module;
}

// --- Records.

IExtensionRT::IExtensionRT(const ApplicationDescriptor& d, IRuntime* owner, ApplicationModule* module)
    : m_name(d.name), m_title(d.title), m_company(d.company), m_kind(d.kind), m_factory(d.factory),
      m_destroy(d.destroy), m_owner(owner), m_module(module)
{
}

std::unique_ptr<ITool> IExtensionRT::create()
{
    // A module that refuses to attach stops this before the factory runs; with a null factory the
    // module is still attached first.
    if (!m_module || !m_module->attach(m_owner, true) || !m_factory)
        return nullptr;
    return m_factory(m_owner, m_module);
}

void IExtensionRT::destroyInstance(ITool* tool)
{
    if (m_destroy)
        m_destroy(tool);
}

ApplicationDescriptor IExtensionRT::getDescriptor() const
{
    return ApplicationDescriptor{m_name, m_title, m_company, m_kind, m_factory, m_destroy};
}

std::int32_t IExtensionModRT::attach(bool flag)
{
    if (m_module)
        m_module->attach(m_owner, flag);
    // The answer is 1 even without a module or when the module refuses.
    return 1;
}

void IExtensionModRT::detach()
{
    if (m_module)
        m_module->detach();
}

// --- The registry.

ExtensionRegistry::~ExtensionRegistry()
{
    m_extensions.clear();
    while (!m_modules.empty()) {
        // Detaches the module through its record; the module object itself is not deleted.
        m_modules.back()->detach();
        m_modules.pop_back();
    }
}

std::int32_t ExtensionRegistry::addModule(ApplicationModule& module)
{
    const std::int32_t count = module.count();
    auto record = std::make_unique<IExtensionModRT>(&module, m_owner);
    module.attach(m_owner, false);
    for (std::int32_t i = 0; i < count; ++i) {
        const ApplicationDescriptor* d = module.descriptor(i);
        if (!d)
            continue;
        // The first registration of a name stays.
        m_extensions.try_emplace(d->name.std(), std::make_unique<IExtensionRT>(*d, m_owner, &module));
    }
    m_modules.push_back(std::move(record));
    module.detach();
    // This is what the module offers, not what was added: two descriptors, one with a name already
    // taken, still give 2.
    return count;
}

std::unique_ptr<ITool> ExtensionRegistry::createTool(const TWString& name)
{
    const auto it = m_extensions.find(name.std());
    return it == m_extensions.end() ? nullptr : it->second->create();
}

bool ExtensionRegistry::hasTool(const TWString& name) const
{
    return m_extensions.count(name.std()) != 0;
}

std::vector<TWString> ExtensionRegistry::names() const
{
    std::vector<TWString> out;
    for (const auto& [name, record] : m_extensions)
        out.emplace_back(name);
    return out;
}

} // namespace TW
