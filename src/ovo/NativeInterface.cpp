#include "ovo/NativeInterface.h"

#include "foundation/AppLog.h"
#include "ovo/JClass.h"
#include "scenegraph/SceneServices.h"

#include <cstdlib>
#include <ctime>

namespace TW {

NativeInterface::NativeInterface(Interpreter& interpreter) : m_interpreter(interpreter) { }

void NativeInterface::setRuntime(ISceneRuntime* runtime)
{
    m_runtime = runtime;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void NativeInterface::bind(NameAtom className, NameAtom methodName, NativeFunction function)
{
    m_bindings[className][methodName] = std::move(function);
}

const NativeInterface::NativeFunction* NativeInterface::find(NameAtom className, NameAtom methodName) const
{
    const auto cls = m_bindings.find(className);
    if (cls == m_bindings.end())
        return nullptr;
    const auto method = cls->second.find(methodName);
    return method == cls->second.end() ? nullptr : &method->second;
}

std::int32_t* NativeInterface::CallNative(std::int32_t* args, NameAtom className, const JMethod& method,
                                          ObjectEntry** objects)
{
    const auto cls = m_bindings.find(className);
    if (cls == m_bindings.end()) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "CallNative", "Class '" << className.text() << "' not found");
    } else if (const auto found = cls->second.find(method.m_name); found == cls->second.end()) {
        TW_LOG(LogLevel::Error, "RT", "NativeInterface", "CallNative",
               "Class '" << className.text() << "' does not have a method named '" << method.m_name.text() << "'");
    } else {
        // A copy: the native may rebind while it runs.
        const NativeFunction function = found->second;
        return function(*this, args, objects);
    }
    args[0] = 0;
    return args + 1;
}

bool NativeInterface::developerMode() const
{
    return m_runtime && m_runtime->isDeveloperUser();
}

} // namespace TW
