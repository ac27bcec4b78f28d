#pragma once
// The demo data folder's login scene, "Main.TarnwickLogin": built from the
// program's node classes, written by the program's own scene writer (DemoScenes.h)
// and put in the folder's local store. Its content is made in one place,
// buildLoginContent, so that further nodes join it there.
#include "assets/FileRef.h"
#include "foundation/TWString.h"

#include <string>

namespace TW {
class IScene;
class ISceneGraphFactory;
class MGroup;
} // namespace TW

namespace DemoData {

inline constexpr const char* kLoginProject = "Main";
inline constexpr const char* kLoginName = "TarnwickLogin";
inline constexpr int kStageWidth = 1024;
inline constexpr int kStageHeight = 768;

// The nodes under the scene's contents group.
void buildLoginContent(TW::IScene& scene, TW::MGroup& contents, TW::ISceneGraphFactory& factory);

// Puts the file (name and version of the ref) in the first local store of the
// store chain in force, unless a store holds that version or a later one. False
// (with a message) on failure.
bool putDemoFile(const TW::TWString& iniPath, TW::FileRef ref, const std::string& bytes);

} // namespace DemoData
