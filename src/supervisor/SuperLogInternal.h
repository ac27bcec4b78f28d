#pragma once
// What the event log's files share inside the supervisor library.
#include "supervisor/SuperLog.h"

namespace TW {

// The installed host, else the program's.
ISuperLogHost& superLogHost();
// The forwarder and the numbering follow the first log made and the last one gone.
void superLogFirstMade();
void superLogLastGone();
// Numbering starts over from the folder's files (a process that starts over).
void superLogResetNumbering();

} // namespace TW

namespace TW {

// Numbers the folder's files now unless done already.
void superLogNumberFolder();
// Held while a file is numbered and written and while the folder is listed.
Mutex& superLogFolderLock();

} // namespace TW
