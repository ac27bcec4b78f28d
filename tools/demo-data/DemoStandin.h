#pragma once
// What a session by hand needs beside the demo data: the configuration of
// tools/tw-standin for the demo learner, and a second data folder for the program
// that signs in there.
//
//   FOLDER/standin/demo.ini        the stand-in's services: the learner "learner" (password
//                                  "tarnwick", domain "demo"), the curriculum
//                                  FOLDER/curriculum/demo.ini and the project "Main" of its scenes
//   FOLDER/standin/server-key.pem  the stand-in's private key for secure requests, made
//                                  for this folder (read and written by its owner only)
//   FOLDER/standin/server-pub.der  its public half (DER), the --key of the network tools
//   FOLDER/session/TW.Ini          the program's settings for the session: online, the name
//                                  server at 127.0.0.1:12500, the key's public half, no
//                                  listener, the demo folder's local store (named from the
//                                  session folder when the demo's TW.Ini names it relatively)
//
// Files that exist already are left as they are.
#include "foundation/TWString.h"

namespace DemoData {

// The demo folder's local store, relative to the folder.
inline constexpr const char* kDemoStoreFile = "cache/localstore.db";
inline constexpr const char* kStandinFolder = "standin";
inline constexpr const char* kSessionFolder = "session";
inline constexpr int kStandinPort = 12500;
inline constexpr const char* kDemoLearner = "learner";
inline constexpr const char* kDemoPassword = "tarnwick";

// storeFile is the demo folder's local store as its TW.Ini names it (relative to the
// folder, or absolute). False (with a message) on failure.
bool writeDemoStandin(const TW::TWString& folder, const TW::TWString& storeFile);

} // namespace DemoData
