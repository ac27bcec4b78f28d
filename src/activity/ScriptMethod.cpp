/*
 * Splits a call text into class and method, then runs the method on a fresh object whose handle is
 * released when the call ends. The shorter overload finds the runtime's interpreter and hands over
 * to the longer one, which does the work.
 */
#include "activity/ScriptMethod.h"

#include "foundation/NameAtom.h"
#include "runtime/IRuntime.h"
#include "runtime/InterpreterServices.h"

namespace TW {

void splitScriptPath(const TWString& text, TWString& className, TWString& method)
{
    // The text is cut at '(' before the last dot is sought, so dots inside the arguments do not
    // count: "pkg.Class.run(1.5)" gives "pkg.Class" and "run".
    const TWString path = text.substr(0, text.find('('));
    const std::size_t dot = path.rfind('.');
    if (dot == TWString::npos) {
        className = path;
        method.clear();
        return;
    }
    className = path.substr(0, dot);
    method = path.substr(dot + 1);
}

void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments,
                        IRuntimeInterpreter& interpreter)
{
    TWString className, method;
    splitScriptPath(text, className, method);
    VArray args;
    if (arguments.type() == IVariant::TArray)
        args = arguments.toVArray();
    else if (!arguments.isNull())
        args.push_back(arguments);
    result.clear();
    const std::int32_t handle = interpreter.createClassRef(NameAtomTable::intern(className), 0, nullptr, {});
    if (!handle)
        return;
    // The object goes even when the call throws.
    struct Release {
        IRuntimeInterpreter& interpreter;
        std::int32_t handle;
        ~Release() { interpreter.releaseClassRef(handle); }
    } release{interpreter, handle};
    interpreter.invokeMethod(result, handle, NameAtomTable::intern(method), args, 1);
}

void invokeScriptMethod(IVariant& result, const TWString& text, const IVariant& arguments)
{
    // Cleared here as well, because without an interpreter the other overload is not reached.
    result.clear();
    IRuntime* runtime = IRuntime::instance();
    if (IRuntimeInterpreter* interpreter = runtime ? runtime->runtimeInterpreter() : nullptr)
        invokeScriptMethod(result, text, arguments, *interpreter);
}

} // namespace TW
