#pragma once
// What the runtime asks of the Ovo interpreter beyond the scene graph's seam
// (IOvoInterpreter): it is made with the runtime, started by the runtime's Init,
// stopped and asked whether it is stopped, calls a method of a script object
// by name and tests for one. The Ovo virtual machine implements it and installs
// its factory; the runtime makes its interpreter through the factory in its
// constructor. Calls come on the main thread; the interpreter takes its own lock.
#include "foundation/Variant.h"
#include "scenegraph/IOvoInterpreter.h"

#include <functional>
#include <memory>
#include <vector>

namespace TW {

class IRuntime;

class IRuntimeInterpreter : public IOvoInterpreter {
public:
    // Starts the machine for the runtime (its class path, natives and threads).
    virtual void start(IRuntime& runtime) = 0;
    // Stops it: scripts no longer run, stopped() answers true.
    virtual void stop() = 0;
    // The stop flag, read under the interpreter's lock.
    virtual bool stopped() const = 0;
    // Calls the method of the script object by name with the arguments; the empty
    // value when the object has no such method. IException passes to the caller.
    virtual IVariant invoke(std::int32_t handle, NameAtom method, const std::vector<IVariant>& args) = 0;
    virtual bool hasMethod(std::int32_t handle, NameAtom method) = 0;
};

using InterpreterFactory = std::function<std::unique_ptr<IRuntimeInterpreter>()>;
// A new interpreter; null when no factory is installed (the runtime then runs no scripts).
std::unique_ptr<IRuntimeInterpreter> makeInterpreter();
// Returns the one installed before (install with ScopedInstall).
InterpreterFactory setInterpreterFactory(InterpreterFactory factory);

} // namespace TW
