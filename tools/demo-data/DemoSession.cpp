/*
 * Prepares two independent parts of the session: the curriculum file and the list of class files.
 * The curriculum is a graph of ini sections joined by "follower" keys that hold section names,
 * leading from the start section through the lesson to the activities in kActivities. Both
 * functions report a failure on stderr and signal it by their result, false or an empty list.
 */
#include "DemoSession.h"

#include "DemoScenes.h"

#include "assets/KeyAssetFile.h"
#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace TW;

namespace DemoData {

namespace {

struct DemoActivity {
    const char* section; // the node's section; its definition and information are "<section>.Def" and ".Info"
    const char* title;   // the definition's and the information's name
    // The section of the next node, or null at the end of the walk.
    const char* follower;
};

// The lesson's walk: each activity's scene is the one of the same name (DemoScenes.h).
constexpr DemoActivity kActivities[] = {
    {"Activity1", "Activity One", "Activity2"},
    {"Activity2", "Activity Two", "Logoff"},
    {"Logoff", "Log off", nullptr},
};

} // namespace

// An existing file counts as success and its content is not looked at, so a change to kActivities
// reaches a folder only once its old file is gone.
bool writeDemoCurriculum(const TWString& folder)
{
    const TWString path = IPath::join({folder, kCurriculumFile}, "/");
    if (IFile::exists(path))
        return true;
    // This folder name must match the directory part of kCurriculumFile, since the file is saved
    // into it.
    if (!IDir::makePath(IPath::join({folder, "curriculum"}, "/"))) {
        std::fprintf(stderr, "demo-data: cannot make the folder of %s\n", path.c_str());
        return false;
    }
    ConfigFile ini(path, 1);
    const auto set = [&ini](const TWString& section, const char* key, const TWString& value) {
        ini.setValue(section, key, IVariant(value));
    };
    // The entry point leads into the lesson, whose own start point leads to the first activity.
    set(kCurriculumStart, "type", "start");
    set(kCurriculumStart, "name", kCurriculumStart);
    set(kCurriculumStart, "follower", "DemoLesson");
    set("DemoLesson", "type", "Lesson");
    set("DemoLesson", "name", "DemoLesson");
    set("DemoLesson", "definition", "DemoLesson.Def");
    set("DemoLesson.Def", "name", "Demo Lesson");
    set("DemoLesson.Def", "startPoints", "DemoLesson.Start");
    set("DemoLesson.Def", "default", "DemoLesson.Start");
    set("DemoLesson.Start", "type", "start");
    set("DemoLesson.Start", "name", "LessonStart");
    set("DemoLesson.Start", "follower", kActivities[0].section);
    // Each entry becomes three sections: "Activity1" links to "Activity1.Def" and "Activity1.Info"
    // through its "definition" and "info" keys.
    for (const DemoActivity& a : kActivities) {
        const TWString node(a.section), definition = node + ".Def", info = node + ".Info";
        set(node, "type", "Activity");
        set(node, "name", node);
        set(node, "definition", definition);
        set(node, "info", info);
        set(node, "savePoint", "A");
        // The last node gets no "follower" key at all, which ends the chain.
        if (a.follower)
            set(node, "follower", a.follower);
        set(definition, "name", a.title);
        set(definition, "action", "scene");
        set(definition, "scene", demoSceneName(a.section));
        set(info, "name", a.title);
        set(info, "category", "Teach");
    }
    if (!ini.save()) {
        std::fprintf(stderr, "demo-data: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::vector<std::pair<FileRef, std::string>> demoClassFiles(const TWString& folder)
{
    std::vector<std::pair<FileRef, std::string>> files;
    std::error_code error;
    std::vector<std::filesystem::path> paths;
    // If the folder cannot be opened, the iterator equals the end, so the loop body never runs and
    // the error is tested afterwards.
    for (const auto& entry : std::filesystem::directory_iterator(folder.std(), error))
        if (entry.is_regular_file() && entry.path().extension() == ".twcls")
            paths.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "demo-data: cannot read %s (%s)\n", folder.c_str(), error.message().c_str());
        return {};
    }
    // Directory order is unspecified; sorting gives the same list on each run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reading through the buffer iterators leaves the stream's state alone, so this catches a
        // file that failed to open. One such file discards the whole list rather than returning a
        // partial set.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "demo-data: cannot read %s\n", p.c_str());
            return {};
        }
        FileRef ref;
        // Only the last extension is dropped, so "Main.Activity1.twcls" yields the dotted class
        // name "Main.Activity1".
        makeFileName(TWString(p.stem().string()), 1, KeyAssetFile::ClassFile, ref);
        files.emplace_back(ref, std::move(bytes));
    }
    if (files.empty())
        std::fprintf(stderr, "demo-data: no class files in %s\n", folder.c_str());
    return files;
}

} // namespace DemoData
