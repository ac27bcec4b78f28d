#pragma once
// What the runtime asks of the Ovo interpreter beyond the scene graph's seam
// (IOvoInterpreter): it is made with the runtime, started by the runtime's Init
// with the runtime it reports to, stopped and asked whether it is stopped,
// calls a method of a script object by name and tests for one. The Ovo
// virtual machine (Interpreter) implements it; the program installs its
// factory and the runtime makes its interpreter through the factory in its
// constructor. Calls come on the main thread; the interpreter takes its own
// lock.
#include "foundation/Variant.h"
#include "scenegraph/IOvoInterpreter.h"

#include <functional>
#include <memory>

namespace TW {

class ISceneRuntime;

class IRuntimeInterpreter : public IOvoInterpreter {
public:
    // Starts the machine for the runtime (natives reach it), clearing the stop flag.
    virtual void start(ISceneRuntime* runtime) = 0;
    // Stops it: scripts no longer run, stopped() answers true.
    virtual void stop() = 0;
    virtual bool stopped() const = 0;
    // Calls the method of the script object by name with the arguments (flag
    // 1: the result is wanted). A script that fails is reported as a script
    // error and gives the empty value, as does an object without the method.
    virtual void invokeMethod(IVariant& result, std::int32_t handle, NameAtom method, const VArray& args,
                              std::int32_t flags) = 0;
    // The object's class has an instance method of that name.
    virtual bool hasMethod(std::int32_t handle, NameAtom method) = 0;
};

using InterpreterFactory = std::function<std::unique_ptr<IRuntimeInterpreter>()>;
// A new interpreter; null when no factory is installed (the runtime then runs no scripts).
std::unique_ptr<IRuntimeInterpreter> makeInterpreter();
// Returns the one installed before (install with ScopedInstall).
InterpreterFactory setInterpreterFactory(InterpreterFactory factory);

} // namespace TW
