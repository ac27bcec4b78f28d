#pragma once
// The names the Supervisor and its thread messages use, and the one-time
// registration of everything the activity graph creates by name.
#include "foundation/NameAtom.h"

namespace TW {

namespace SupervisorNames {
inline constexpr const char* kStartTagSection = "StartTags";
inline constexpr const char* kSessionsSection = "Sessions";
inline constexpr const char* kSessionsOpen = "Open";
inline constexpr const char* kSessionsTotal = "Total";
inline constexpr const char* kPredictionPolicy = "prediction";
} // namespace SupervisorNames

// The thread-message atoms, interned by registerSupervisorFactories.
NameAtom superEventSuper();
NameAtom superEventRuntime();
NameAtom superEventLoadDef();
NameAtom superEventCompleteCurrent();
NameAtom superEventExecuteError();
NameAtom superEventRunDefault();
NameAtom superEventRunLogoff();
NameAtom superEventRunStartEndTag();
NameAtom superEventVersionMismatch();
NameAtom superEventDownloadBegin();
NameAtom superEventDownloadProgress();
NameAtom superEventDownloadAborted();
NameAtom superEventActivityReady();
NameAtom superEventCcoStatus();
NameAtom superEventRunDefaultOverridden();
NameAtom superEventRunStartEndFinished();
NameAtom superEventResumeCurrentActivity();
NameAtom superEventDownloadRangeComplete();

// Under the caller's registry lock; both idempotent.
void registerSupervisorFactories();
void clearSupervisorFactories();
bool supervisorFactoriesRegistered();

} // namespace TW
