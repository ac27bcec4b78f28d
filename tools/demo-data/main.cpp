// Makes a data folder to run the program on: its configuration file TW.Ini
// (a window, the local store as the only store of the asset search path), the
// SQLite local store it names (the program's default one, cache/localstore.db),
// both written by the program's own configuration and store code, and in that store the login scene "Main.TarnwickLogin"
// (LoginScene.h) with its script, the scenes of a learning session (DemoScenes.h)
// and their script classes and sounds (DemoSounds.h); beside them the session's
// curriculum "curriculum/demo.ini" (DemoSession.h) and what a session against
// tools/tw-standin needs (DemoStandin.h). An existing TW.Ini, curriculum, stand-in
// configuration and files the store already holds are left as they are.
//
// The script classes and sounds it puts into the store are read first, before anything
// is made: an installed copy (PREFIX/bin/demo-data) reads them from
// PREFIX/share/tarnwick/demo, one in the build from the build's own folders.
//
//     demo-data FOLDER
//     demo-data --help
#include "DemoScenes.h"
#include "DemoSession.h"
#include "DemoSounds.h"
#include "DemoStandin.h"
#include "LoginScene.h"
#include "LoginTexts.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "foundation/IException.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "platform/FileSystem.h"

#include "ToolCommandLine.h"
#include "foundation/Escape.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace TW;

namespace {

// Where the script classes and the sounds are: beside an installed copy, else in the build.
void inputFolders(TWString& classes, TWString& sounds)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path installed =
        fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "share" / "tarnwick" / "demo";
    if (!error && fs::is_directory(installed / "classes", error) && fs::is_directory(installed / "sounds", error)) {
        classes = TWString((installed / "classes").string());
        sounds = TWString((installed / "sounds").string());
        return;
    }
    classes = TW_DEMO_CLASSES_DIR;
    sounds = TW_DEMO_SOUNDS_DIR;
}

} // namespace

int main(int argc, char** argv)
{
    const ToolCommandLine::Usage usage(
        "demo-data", "usage: demo-data FOLDER\n  makes FOLDER (and its parents) a data folder to run tarnwick on\n");
    if (usage.answerHelp(argc, argv))
        return 0;
    if (argc < 2)
        return usage.bad("the folder to make is missing");
    if (argc > 2)
        return usage.bad("one folder only, not " + std::to_string(argc - 1));
    if (argv[1][0] == '\0')
        return usage.bad("the folder to make is missing (an empty name)");
    if (argv[1][0] == '-')
        return usage.bad("unknown option '" + escapeRawBytes(argv[1]).std() + "'");
    // What goes into the store is read before anything is made: a copy that cannot read it
    // leaves no half-made folder.
    TWString classFolder, soundFolder;
    inputFolders(classFolder, soundFolder);
    DemoData::DemoSounds sounds;
    std::vector<std::pair<FileRef, std::string>> classFiles;
    if (!DemoData::readDemoSounds(soundFolder, sounds) ||
        (classFiles = DemoData::demoClassFiles(classFolder)).empty()) {
        std::fprintf(stderr,
                     "demo-data: nothing was made. A copy every user of the computer can run is installed "
                     "with the build's install step (README, \"For every user of a computer\").\n");
        return 1;
    }
    std::error_code error;
    const TWString folder(std::filesystem::absolute(argv[1], error).lexically_normal().string());
    if (folder.empty() || !IDir::makePath(folder)) {
        std::fprintf(stderr, "demo-data: cannot make the folder %s\n", argv[1]);
        return 1;
    }
    // Stores are built as the program builds them, in the data folder: there the
    // store may make its missing cache folder.
    if (!IDir::setCurrentDirectory(folder)) {
        std::fprintf(stderr, "demo-data: cannot enter the folder %s\n", folder.c_str());
        return 1;
    }
    const TWString ini = IPath::join({folder, "TW.Ini"}, "/");
    if (!IFile::exists(ini)) {
        // As an installation writes it: the default log level, the folder's own store.
        ConfigFile config(ini, 1);
        config.setValue("AppConfig", "RunInWindow", IVariant(true));
        // A demo run stays off the network: no listener, no request goes out.
        config.setValue("AppConfig", "GoOnline", IVariant(false));
        config.setValue("Download", "assetSearchPath", IVariant("localStore"));
        config.setValue("localStore", "type", IVariant("sqlite"));
        // Where and as what the program looks for its local store by default, so
        // that a TW.Ini written over this one still finds the login scene. Relative
        // to the data folder (the program's working folder): a copied or moved
        // folder uses its own store.
        config.setValue("localStore", "name", IVariant("store"));
        config.setValue("localStore", "filename", IVariant(DemoData::kDemoStoreFile));
        if (!config.save()) {
            std::fprintf(stderr, "demo-data: cannot write %s\n", ini.c_str());
            return 1;
        }
    }
    // Relative paths in TW.Ini (a store's file) are the data folder's, as the program reads them.
    if (!IDir::setCurrentDirectory(folder)) {
        std::fprintf(stderr, "demo-data: cannot enter the folder %s\n", folder.c_str());
        return 1;
    }
    if (!DemoData::writeDemoCurriculum(folder))
        return 1;
    if (!DemoData::writeDemoStandin(folder,
                                    ConfigFile(ini, 0).getValue("localStore", "filename", IVariant()).toString()))
        return 1;
    // Building the store chain once makes the store's database.
    try {
        ISceneGraphFactory factory;
        std::vector<std::pair<FileRef, std::string>> files = std::move(classFiles);
        FileRef login;
        makeFileName(DemoData::demoSceneName(DemoData::kLoginName), DemoData::kLoginSceneVersion, AssetKinds::Scene,
                     login);
        files.emplace_back(login, DemoData::writeDemoLoginScene(factory));
        files.emplace_back(FileRef(DemoData::kLogoFile, 1), DemoData::logoImageFile());
        for (const DemoData::DemoActivityScene& scene : DemoData::kActivityScenes) {
            FileRef ref;
            makeFileName(DemoData::demoSceneName(scene.name), 1, AssetKinds::Scene, ref);
            files.emplace_back(ref, DemoData::writeActivityScene(factory, scene, sounds));
        }
        files.insert(files.end(), sounds.files.begin(), sounds.files.end());
        ConfigFile config(ini, 0);
        if (!AssetStore::initialize(config, "Download")) {
            std::fprintf(stderr, "demo-data: cannot build the store chain of %s\n", ini.c_str());
            return 1;
        }
        bool done = true;
        for (const auto& [ref, bytes] : files)
            done = done && DemoData::putDemoFile(ini, ref, bytes);
        AssetStore::deinitialize();
        if (!done)
            return 1;
    } catch (const IException& e) {
        std::fprintf(stderr, "demo-data: cannot make the scenes: %s\n", e.toString().c_str());
        AssetStore::deinitialize();
        return 1;
    }
    std::printf("%s\n", folder.c_str());
    return 0;
}
