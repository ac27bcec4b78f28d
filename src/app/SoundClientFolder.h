#pragma once
// The sound library's own files kept out of the system's temporary folder. Under OpenAL
// Soft, PulseAudio's client library looks for its server in a runtime folder: the one
// PULSE_RUNTIME_PATH names, else $XDG_RUNTIME_DIR/pulse, else a folder it makes in /tmp
// and links from ~/.config/pulse ("<machine id>-runtime"), both left behind. Where it
// would make that one (no variable names a folder or a server, and no server's folder is
// linked there yet), it is given a folder in the cache folder instead, removed at the end
// when nothing is left in it. A server that runs keeps being found where it is.
#include <functional>
#include <string>

namespace TW {

// The runtime folder the client library is to be given, in the cache folder, or "" where
// it finds its own without making one in /tmp. env reads a variable (null when unset);
// home is the user's home folder.
std::string soundClientRuntimeFolder(const std::function<const char*(const char*)>& env, const std::string& home,
                                     const std::string& cacheFolder, unsigned uid);

// Gives the client library that folder (PULSE_RUNTIME_PATH), and removes it at exit
// (the exit handlers) when it is empty. Called before any thread starts: it sets a
// variable of the environment. The folder given, or "".
std::string keepSoundClientFilesIn(const std::string& cacheFolder);

} // namespace TW
