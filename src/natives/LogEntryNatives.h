#pragma once
// The event log's natives for scripts: com.tarnwick.LogEntry (the current record
// and its customization).
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindLogEntryNatives(NativeBindingTable& table);

} // namespace TW
