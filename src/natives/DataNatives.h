#pragma once
// The natives of a user's activity data (com.tarnwick.Data) and the data handle
// the Supervisor natives hand out for it.
#include "natives/NativeArgs.h"
#include "ovo/NativeBindingTable.h"

#include <cstdint>

namespace TW {

// The id of the data handle of the user's activity data: the same id while the
// user's Supervisor and its data live, a new one once they were replaced.
std::int32_t activityDataHandle(NativeArgs& a, std::int32_t userOid);

// The value of a Variant object argument (its "m_resource" id; a null object or a 0
// id: the null value); the native failure for an id that names nothing.
IVariant variantObjectArg(NativeArgs& a, int slot);

void bindDataNatives(NativeBindingTable& table);

} // namespace TW
