#pragma once
// The demo data folder's login scene, "Main.TarnwickLogin": built from the
// program's node classes, written by the program's own scene writer and put in
// the folder's local store. Its content is made in one place,
// buildLoginContent, so that further nodes join it there.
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

// The whole scene file (envelope and body).
std::string writeLoginScene(TW::ISceneGraphFactory& factory);

// Puts the file in the local store the folder's TW.Ini names, as version 1,
// unless the store holds the scene already. False (with a message) on failure.
bool publishLoginScene(const TW::TWString& iniPath, const std::string& bytes);

} // namespace DemoData
