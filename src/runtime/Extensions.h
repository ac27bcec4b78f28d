#pragma once
// Runtime extensions: the application modules built into the program each offer
// descriptors, and each descriptor names a tool with the factory that makes it.
// The runtime keeps one registry; start-up registers the modules
// "TarnwickMain", "ImeCandidate" and "Supervisor" in that order; a command that
// names a tool not made yet has the registry make it. Names compare exactly;
// the first registration of a name is kept. Main thread only.
#include "foundation/TWString.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace TW {

class IRuntime;
class ITool;
class ApplicationModule;

using ToolFactory = std::unique_ptr<ITool> (*)(IRuntime* owner, ApplicationModule* module);
using ToolDestroy = void (*)(ITool* tool);

struct ApplicationDescriptor {
    static constexpr std::int32_t MainApplication = 3;
    static constexpr std::int32_t Tool = 1;

    TWString name;
    TWString title;
    TWString company;
    std::int32_t kind = Tool;
    // Null: the tool is not built into this program yet (making it fails).
    ToolFactory factory = nullptr;
    ToolDestroy destroy = nullptr;
};

// A module with one descriptor.
class ApplicationModule {
public:
    explicit ApplicationModule(ApplicationDescriptor descriptor) : m_descriptor(std::move(descriptor)) {}
    virtual ~ApplicationModule() = default;
    // Stores the owner; true.
    virtual bool attach(IRuntime* owner, bool flag);
    virtual void detach() {}
    virtual std::int32_t count() const { return 1; }
    // The descriptor for index 0, else null.
    virtual const ApplicationDescriptor* descriptor(std::int32_t index) const
    {
        return index == 0 ? &m_descriptor : nullptr;
    }
    IRuntime* owner() const { return m_owner; }

private:
    ApplicationDescriptor m_descriptor;
    IRuntime* m_owner = nullptr;
};

// The Supervisor tool's module ("Supervisor", "Supervisor Tool", kind 1).
ApplicationModule& supervisorModule();

// One registered descriptor.
class IExtensionRT {
public:
    IExtensionRT(const ApplicationDescriptor& descriptor, IRuntime* owner, ApplicationModule* module);
    virtual ~IExtensionRT() = default;
    // Attaches the module (owner, true); then the factory's tool, else null.
    virtual std::unique_ptr<ITool> create();
    virtual void destroyInstance(ITool* tool);
    virtual ApplicationDescriptor getDescriptor() const;

private:
    TWString m_name;
    TWString m_title;
    TWString m_company;
    std::int32_t m_kind;
    ToolFactory m_factory;
    ToolDestroy m_destroy;
    IRuntime* m_owner;
    ApplicationModule* m_module;
};

// One registered module.
class IExtensionModRT {
public:
    IExtensionModRT(ApplicationModule* module, IRuntime* owner) : m_module(module), m_owner(owner) {}
    virtual ~IExtensionModRT() = default;
    virtual std::int32_t attach(bool flag);
    virtual void detach();
    ApplicationModule* module() const { return m_module; }

private:
    ApplicationModule* m_module;
    IRuntime* m_owner;
};

class ExtensionRegistry {
public:
    explicit ExtensionRegistry(IRuntime* owner) : m_owner(owner) {}
    // Deletes the descriptors' records, then detaches the modules, last first.
    ~ExtensionRegistry();
    ExtensionRegistry(const ExtensionRegistry&) = delete;
    ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

    // Registers every descriptor of the module; its descriptor count.
    std::int32_t addModule(ApplicationModule& module);
    // Null for an unknown name or when the module refuses.
    std::unique_ptr<ITool> createTool(const TWString& name);
    bool hasTool(const TWString& name) const;
    // The registered names, in name order.
    std::vector<TWString> names() const;

private:
    IRuntime* m_owner;
    std::map<std::string, std::unique_ptr<IExtensionRT>> m_extensions;
    std::vector<std::unique_ptr<IExtensionModRT>> m_modules;
};

} // namespace TW
