// Reads arbitrary bytes as an Ovo class file: the pool, fields, methods, the code
// rewrite and the checks made once at load. Bad input may only end in IException;
// a class that reads has a method table of its own and super methods.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "ovo/CodeVerifier.h"
#include "ovo/JClassLoader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        AppLog::setThreshold(LogLevel::Emergency);
        return true;
    }();
    (void)quiet;
    JClassLoader loader;
    loader.setCodeCheck([](JClass& c, JMethod& m) { verifyMethod(c, m); });
    JClass cls(NameAtomTable::intern("Fuzzed"));
    try {
        loader.readClass(cls, std::string(reinterpret_cast<const char*>(data), size), {});
    } catch (const IException&) {
        return 0;
    }
    for (const JMethod* m : cls.m_methodTable)
        if (!m || m->m_class != &cls)
            std::abort(); // no super class can load here: every entry is the class's own
    return 0;
}
