#pragma once
// UUIDs made by the operating system (libuuid), in the field layout of the
// 16-byte structure that the rest of the program stores.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

struct UUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(UUID) == 16);

// A new random UUID. False, with all bytes zero, when none could be made.
bool uuidCreate(UUID& uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case; false and empty on failure.
bool uuidToString(const UUID& uuid, TWString& text);

} // namespace TW
