/*
 * Runs one script method named by a dotted text. The text is split into class and method, the
 * runtime's interpreter makes an object of the class, the method is invoked on it and the object's
 * handle is released. The early returns leave result as the caller passed it.
 */
#include "activity/ScriptInvoke.h"

#include "activity/AGAction.h"
#include "foundation/AppLog.h"
#include "runtime/IRuntime.h"

namespace TW {

void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments)
{
    TWString className, method;
    AGScriptAction::splitAssignment(text, className, method);
    IRuntime* runtime = IRuntime::instance();
    IRuntimeInterpreter* interpreter = runtime ? runtime->runtimeInterpreter() : nullptr;
    if (!interpreter || !interpreter->isUsable() || className.empty())
        return;
    // An array is always spread, so a method that takes one array needs it wrapped: [[1, 2]]
    // passes the single argument [1, 2].
    VArray args;
    if (arguments.type() == IVariant::TArray)
        args = arguments.toVArray();
    else if (!arguments.isNull())
        args.push_back(arguments);
    const std::int32_t handle = interpreter->createClassRef(atom(std::string_view(className)), 0, nullptr, {});
    if (handle == 0) {
        TW_LOG(LogLevel::Error, "Supervisor", "invokeScriptMethod", "invokeScriptMethod",
               "Unable to create class " << className);
        return;
    }
    // The object goes also when the call throws.
    struct Release {
        IRuntimeInterpreter* interpreter;
        std::int32_t handle;
        ~Release() { interpreter->releaseClassRef(handle); }
    } release{interpreter, handle};
    interpreter->invokeMethod(result, handle, atom(std::string_view(method)), args, 1);
}

} // namespace TW
