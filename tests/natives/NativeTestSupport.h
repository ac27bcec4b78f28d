/*
 * Gives a test a started interpreter and short calls into its bound natives. Building a Natives
 * installs the builders, loads the class files of the test data into the store and starts the
 * interpreter on a runtime that points back to it. A test then either runs a script method through
 * run() or lays out arguments for a native through call(). The other callers go through call(),
 * which leaves the results in the shared slots, so a result must be read before the next call
 * overwrites it.
 */
#pragma once
// What the natives tests share: an interpreter with the program's builders
// installed, and calls of bound natives on slots the test lays out.
#include "../ovo/OvoFixtures.h"
#include "foundation/NameAtom.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace NativesTest {
using namespace TW;

// The order of the members matters. The builders are installed before the interpreter is created,
// and since members are destroyed in reverse, the interpreter goes first, then the runtime and the
// class store it was started with, and the builders last.
class Natives {
public:
    Natives() : m_builders(installNativeBuilders())
    {
        for (const auto& entry : std::filesystem::directory_iterator(TW_TEST_DATA_DIR "/natives")) {
            std::ifstream in(entry.path(), std::ios::binary);
            // A class is stored under its file name without the last extension, and run() has to
            // ask for it by that name.
            store.putClass(entry.path().stem().string(),
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
        vm = std::make_unique<Interpreter>();
        runtime.ovo = vm.get();
        vm->start(&runtime);
        vm->loader().loadCoreClasses();
    }

    // A static method of a test class (its result as executeMethod gives it).
    IVariant run(const std::string& className, const std::string& method, const std::vector<std::int32_t>& operands = {})
    {
        JClass* c = vm->loader().LoadClassFile(NameAtomTable::intern(className), {});
        vm->loader().initClass(c, {});
        IVariant result;
        vm->executeMethod(result, c, 0, NameAtomTable::intern(method), operands, true);
        return result;
    }

    // Calls the bound native on the slots; slots past them read as zero. The number
    // of slots it left.
    std::int32_t call(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        const NativeInterface::NativeFunction* f =
            vm->natives().find(NameAtomTable::intern(cls), NameAtomTable::intern(method));
        if (!f)
            throw std::runtime_error(std::string("not bound: ") + cls + "." + method);
        // Clearing the slots first keeps results of the previous call from being read as
        // arguments. At most 16 arguments fit.
        std::fill(std::begin(slots), std::end(slots), 0);
        std::copy(args.begin(), args.end(), slots);
        // The native returns a pointer just past its results, so the distance from the start is
        // their number: 0 for none, 1 for an int or an id, 2 for a double.
        return static_cast<std::int32_t>((*f)(vm->natives(), slots, vm->objectTable()) - slots);
    }
    // Whether the call ended as a native failure (an exception out of the native).
    bool fails(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        try {
            // An unbound name throws std::runtime_error, which is passed on, so a misspelt method
            // is not taken for a native that failed. This handler has to stand before the
            // catch-all.
            call(cls, method, args);
        } catch (const std::runtime_error&) {
            throw;
        } catch (...) {
            return true;
        }
        return false;
    }
    std::int32_t one(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        EXPECT_EQ(call(cls, method, args), 1) << cls << "." << method;
        return slots[0];
    }
    void none(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        EXPECT_EQ(call(cls, method, args), 0) << cls << "." << method;
    }
    double real(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        EXPECT_EQ(call(cls, method, args), 2) << cls << "." << method;
        double d;
        // A double fills two slots, and its eight bytes are copied out instead of being read
        // through a cast pointer, which the aliasing rules forbid.
        std::memcpy(&d, slots, 8);
        return d;
    }
    std::string text(const char* cls, const char* method, std::initializer_list<std::int32_t> args)
    {
        return std::string(vm->stringText(one(cls, method, args)).view());
    }

    std::int32_t str(const std::string& s) { return vm->newString(TWString(s)); }
    // Passes a float in an int slot by its bit pattern, not its value: 1.0f becomes 0x3F800000.
    // asFloat() is the way back.
    static std::int32_t bits(float f)
    {
        std::int32_t v;
        std::memcpy(&v, &f, 4);
        return v;
    }
    static void split(double d, std::int32_t& lo, std::int32_t& hi)
    {
        std::int32_t w[2];
        std::memcpy(w, &d, 8);
        // lo takes the first four bytes in memory. On a little-endian machine 1.0 gives lo 0 and
        // hi 0x3FF00000.
        lo = w[0], hi = w[1];
    }
    static float asFloat(std::int32_t v)
    {
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

    std::int32_t slots[16] = {};

private:
    std::unique_ptr<NativeBuilders> m_builders;

public:
    OvoTest::ClassStore store;
    OvoTest::ScriptRuntime runtime;
    std::unique_ptr<Interpreter> vm;
};

} // namespace NativesTest
