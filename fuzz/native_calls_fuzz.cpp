// Calls the bound natives with slots from the input: random ints, forged ids, live
// handles of a small fixture and fresh strings. Every native whose job is not an
// outside effect is called; anything but a crash passes (a native that cannot work
// with its slots throws, which the interpreter turns into the native failure).
//
// Input: records of one byte choosing the native (modulo the bound count) and eight
// slot bytes; a slot byte's low two bits choose the kind: 0 the next four input
// bytes, 1 a live handle (the rest of the byte picks it), 2 a forged id, 3 a new
// String.
#include "FuzzFolder.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClassLoader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace TW;

namespace {

// Names whose job is an effect outside the program; none of the bound ones yet.
bool outsideEffect(const TWString& name)
{
    for (const char* prefix : {"com.tarnwick.Sys.URL", "com.tarnwick.Sys.exit", "com.tarnwick.Sys.println",
                               "com.tarnwick.MessageBox.", "com.tarnwick.Email", "com.tarnwick.PeerQuery.",
                               "com.tarnwick.Print.", "com.tarnwick.Sys.restart"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct NativeFuzzWorld {
    NativeFuzzWorld() : builders(installNativeBuilders())
    {
        AppLog::setThreshold(LogLevel::Emergency);
        config.setValue("Download", "assetSearchPath", "localStore");
        config.setValue("localStore", "type", "sqlite");
        config.setValue("localStore", "name", "classes");
        config.setValue("localStore", "filename", TWString(folder.path() + "/classes.db"));
        if (AssetStore::initialize(config, "Download")) {
            store = AssetStore::cachedStore("localStore");
            auto* local = dynamic_cast<LocalStore*>(store.get());
#ifdef TW_TEST_DATA_DIR
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(TW_TEST_DATA_DIR "/natives", ec)) {
                std::ifstream in(e.path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto h = local ? local->create(FileRef(JClassLoader::fileNameOf(NameAtomTable::intern(
                                                           e.path().stem().string())),
                                                       1, static_cast<std::int32_t>(bytes.size())))
                               : nullptr;
                if (h)
                    h->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
            }
#else
            (void)local;
#endif
        }
        vm = std::make_unique<Interpreter>();
        vm->start(nullptr);
        vm->loader().loadCoreClasses();
        for (const TWString& name : vm->natives().boundNames()) {
            if (outsideEffect(name))
                continue;
            const auto dot = name.rfind('.');
            const NativeInterface::NativeFunction* f = vm->natives().find(
                NameAtomTable::intern(name.substr(0, dot)), NameAtomTable::intern(name.substr(dot + 1)));
            if (f)
                functions.push_back(*f);
        }
    }

    ~NativeFuzzWorld()
    {
        vm.reset();
        store.reset();
        AssetStore::deinitialize();
    }

    std::unique_ptr<NativeBuilders> builders;
    FuzzFolder folder{"tw-native-fuzz-"};
    MemoryConfigFile config;
    CountedPointer<StoreBackend> store;
    std::unique_ptr<Interpreter> vm;
    std::vector<NativeInterface::NativeFunction> functions;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static NativeFuzzWorld world;
    if (world.functions.empty())
        return 0;
    Interpreter& vm = *world.vm;
    NativeHandleTable& handles = vm.natives().handles();
    std::vector<std::int32_t> live;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    for (int calls = 0; at < size && calls < 64; ++calls) {
        const NativeInterface::NativeFunction& f = world.functions[next() % world.functions.size()];
        std::int32_t slots[16] = {};
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t b = next();
            switch (b & 3) {
            case 0:
                for (int k = 0; k < 4; ++k)
                    slots[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(slots[i]) << 8 | next());
                break;
            case 1:
                slots[i] = live.empty() ? 0 : live[(b >> 2) % live.size()];
                break;
            case 2:
                slots[i] = static_cast<std::int32_t>((static_cast<std::uint32_t>(b >> 2) << 24) | next());
                break;
            default:
                try {
                    slots[i] = vm.newString(TWString(1, static_cast<char>('a' + (b >> 2) % 26)));
                } catch (const IException&) {
                }
                break;
            }
        }
        try {
            std::int32_t* top = f(vm.natives(), slots, vm.objectTable());
            if (top < slots || top > slots + 2)
                std::abort();
            if (top == slots + 1 && handles.kind(slots[0]) != NativeHandleTable::Kind::None)
                live.push_back(slots[0]);
        } catch (...) {
            // The native failure.
        }
    }
    handles.clear();
    vm.collectGarbage();
    return 0;
}
