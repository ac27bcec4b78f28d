#pragma once
// The natives of the application object, the user session, folder searches and
// file paths: com.tarnwick.IApp, IUserLogin, IDir and IFile.
#include "ovo/NativeBindingTable.h"

namespace TW {

// IApp and IUserLogin: over the runtime's application (its settings and session).
void bindApplicationNatives(NativeBindingTable& table);
// IDir and IFile.
void bindFileNatives(NativeBindingTable& table);

} // namespace TW
