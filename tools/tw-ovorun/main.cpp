// Runs script classes with the program's natives, for users and tests.
//
//   tw-ovorun --classes DIR [--data DIR] CLASS [ARG...]
//     Reads the class files (NAME.twcls) of DIR into a class store, makes the
//     interpreter with the program's native bindings, and prints what CLASS's static
//     "String run(String[])" answers for the arguments ("null" for null). The log
//     goes to the data folder's Tarnwick.log (default: a new temporary folder).
//     Exit 0; 1 after a script error (its text on stderr); 2 for bad usage or a
//     missing class or method.
//   tw-ovorun --list-natives
//     Prints every bound "class.method", one a line.
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/JObject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace TW;
namespace fs = std::filesystem;

namespace {

int usage(const std::string& why)
{
    std::fprintf(stderr,
                 "tw-ovorun: %s\n"
                 "usage: tw-ovorun --classes DIR [--data DIR] CLASS [ARG...]\n"
                 "       tw-ovorun --list-natives\n",
                 why.c_str());
    return 2;
}

// Script errors on stderr as they are logged.
class StderrLogger : public Logger {
public:
    StderrLogger() : Logger(1 << LogLevel::Error | 1 << 2 | 1 << 1, 0x1F) { }
    bool write(int, const TWString& line) override
    {
        std::fprintf(stderr, "%s\n", line.c_str());
        errors = true;
        return true;
    }
    bool errors = false;
};

// The class files of a folder in a SQLite store of a temporary folder.
class FolderClasses {
public:
    explicit FolderClasses(const fs::path& work) : m_work(work)
    {
        m_config.setValue("Download", "assetSearchPath", "localStore");
        m_config.setValue("localStore", "type", "sqlite");
        m_config.setValue("localStore", "name", "classes");
        m_config.setValue("localStore", "filename", TWString((work / "classes.db").string()));
    }
    ~FolderClasses()
    {
        m_store.reset();
        AssetStore::deinitialize();
    }
    FolderClasses(const FolderClasses&) = delete;
    FolderClasses& operator=(const FolderClasses&) = delete;

    bool load(const fs::path& dir, std::string& why)
    {
        if (!AssetStore::initialize(m_config, "Download")) {
            why = "the class store could not be made";
            return false;
        }
        m_store = AssetStore::cachedStore("localStore");
        auto* local = dynamic_cast<LocalStore*>(m_store.get());
        std::error_code ec;
        if (!local || !fs::is_directory(dir, ec)) {
            why = "no class folder " + dir.string();
            return false;
        }
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().extension() != ".twcls")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const TWString name = JClassLoader::fileNameOf(NameAtomTable::intern(entry.path().stem().string()));
            auto handle = local->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size())));
            if (!handle ||
                handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0) !=
                    static_cast<std::int32_t>(bytes.size())) {
                why = "cannot store " + entry.path().string();
                return false;
            }
        }
        return true;
    }

private:
    fs::path m_work;
    MemoryConfigFile m_config;
    CountedPointer<StoreBackend> m_store;
};

int listNatives()
{
    const auto builders = installNativeBuilders();
    Interpreter vm;
    for (const TWString& name : vm.natives().boundNames())
        std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string classes, data, className;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!className.empty()) {
            args.push_back(a);
        } else if (a == "--list-natives") {
            return listNatives();
        } else if (a == "--classes" || a == "--data") {
            if (++i >= argc)
                return usage(a + " needs a folder");
            (a == "--classes" ? classes : data) = argv[i];
        } else if (a == "--store" || a == "--scene" || a == "--seconds") {
            return usage(a + " is not supported by this build (it runs no scene)");
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option " + a);
        } else {
            className = a;
        }
    }
    if (classes.empty() || className.empty())
        return usage("a class folder and a class are needed");

    std::error_code ec;
    if (data.empty()) {
        char pattern[] = "/tmp/tw-ovorun-XXXXXX";
        if (!mkdtemp(pattern))
            return usage("cannot make a data folder");
        data = pattern;
    }
    fs::create_directories(data, ec);
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(TWString((fs::path(data) / "Tarnwick.log").string()),
                                                                   parseLogLevelMask("debug", false), 0x1F)),
                      "");
    auto errors = makeCounted<StderrLogger>();
    AppLog::addLogger(SmartPointer<Logger>(errors), "Script");

    char workPattern[] = "/tmp/tw-ovorun-store-XXXXXX";
    if (!mkdtemp(workPattern))
        return usage("cannot make a work folder");
    const fs::path work = workPattern;
    int status = 0;
    {
        FolderClasses store(work);
        std::string why;
        const auto builders = installNativeBuilders();
        if (!store.load(classes, why)) {
            status = usage(why);
        } else {
            Interpreter vm;
            vm.start(nullptr);
            vm.loader().loadCoreClasses();
            JClass* cls = vm.loader().LoadClassFile(NameAtomTable::intern(className), {});
            const NameAtom run = NameAtomTable::intern("run");
            const NameAtom signature = NameAtomTable::intern("([Lovo.lang.String;)Lovo.lang.String;");
            bool found = false;
            if (cls)
                for (JMethod* m : cls->m_methodTable)
                    found = found || (m->m_name == run && m->m_signature == signature && m->isStatic());
            if (!cls) {
                status = usage("class " + className + " not found");
            } else if (!found) {
                status = usage("class " + className + " has no static String run(String[])");
            } else {
                vm.loader().initClass(cls, {});
                const std::int32_t array =
                    vm.newObjectArray(static_cast<std::int32_t>(args.size()), NameAtomTable::intern("ovo.lang.String"));
                for (std::size_t i = 0; i < args.size(); ++i) {
                    const std::int32_t s = vm.newString(TWString(args[i]));
                    auto* a = static_cast<JArray*>(vm.entryOf(array)->data);
                    std::memcpy(a->bytes() + 4 * i, &s, 4);
                }
                const std::uint64_t before = Interpreter::errorCount();
                IVariant result;
                std::int32_t raw = 0;
                vm.executeMethod(result, cls, 0, run, {array}, true, &raw);
                if (Interpreter::errorCount() != before) {
                    status = 1;
                } else {
                    std::printf("%s\n", raw == 0 ? "null" : result.toString().c_str());
                }
            }
            vm.reset();
        }
    }
    AppLog::clearLoggers(2, "");
    fs::remove_all(work, ec);
    return status;
}
