#pragma once
// The class files of tests/data/natives in the runtime's local store, where the
// program's interpreter looks for a script class; a runtime started over them.
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/NameAtom.h"
#include "ovo/Interpreter.h"
#include "ovo/JClassLoader.h"
#include "runtime/IRuntime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace NativesTest {

inline void storeNativeClasses()
{
    using namespace TW;
    auto* local = dynamic_cast<LocalStore*>(AssetStore::cachedStore("localStore").get());
    ASSERT_NE(local, nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(TW_TEST_DATA_DIR "/natives")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto file = local->create(FileRef(JClassLoader::fileNameOf(NameAtomTable::intern(entry.path().stem().string())),
                                          1, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(file);
        file->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    }
}

// Starts a runtime of the size whose interpreter (the installed factory's) has the
// classes to hand; that interpreter, null when it is not the program's.
inline TW::Interpreter* startScriptRuntime(std::unique_ptr<TW::IRuntime>& runtime, TW::IRuntimeApp& app,
                                           std::int32_t width, std::int32_t height)
{
    using namespace TW;
    DisplaySettings display;
    display.width = width;
    display.height = height;
    runtime = std::make_unique<IRuntime>();
    EXPECT_TRUE(runtime->Init(display, &app));
    storeNativeClasses();
    auto* vm = dynamic_cast<Interpreter*>(runtime->interpreter());
    if (vm)
        vm->loader().loadCoreClasses();
    return vm;
}

} // namespace NativesTest
