/*
 * Makes random UUIDs with libuuid and prints them as lower-case text. fromBytes and toBytes are
 * inverses that translate between libuuid's 16 network-order bytes and the integer fields of UUID,
 * so the text shows the generated bytes whatever the byte order of the host.
 */
#include "foundation/Uuid.h"

#include <uuid/uuid.h>

namespace TW {

namespace {

// libuuid keeps the 16 bytes in network order: the first three fields big-endian.
void fromBytes(const uuid_t bytes, UUID& uuid)
{
    // Bytes 12 34 56 78 (hex) give 0x12345678. The casts to 32 bits unsigned come before the
    // shifts, so a first byte of 0x80 or more does not run into the sign bit of an int.
    uuid.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
                 std::uint32_t(bytes[3]);
    uuid.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    uuid.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        uuid.data4[i] = bytes[8 + i];
}

void toBytes(const UUID& uuid, uuid_t bytes)
{
    bytes[0] = static_cast<unsigned char>(uuid.data1 >> 24);
    bytes[1] = static_cast<unsigned char>(uuid.data1 >> 16);
    bytes[2] = static_cast<unsigned char>(uuid.data1 >> 8);
    bytes[3] = static_cast<unsigned char>(uuid.data1);
    bytes[4] = static_cast<unsigned char>(uuid.data2 >> 8);
    bytes[5] = static_cast<unsigned char>(uuid.data2);
    bytes[6] = static_cast<unsigned char>(uuid.data3 >> 8);
    bytes[7] = static_cast<unsigned char>(uuid.data3);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = uuid.data4[i];
}

} // namespace

bool uuidCreate(UUID& uuid)
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    fromBytes(bytes, uuid);
    if (uuid_is_null(bytes)) {
        uuid = UUID();
        return false;
    }
    return true;
}

bool uuidToString(const UUID& uuid, TWString& text)
{
    uuid_t bytes;
    toBytes(uuid, bytes);
    char buffer[37] = {};
    uuid_unparse_lower(bytes, buffer);
    text.assign(buffer);
    // The 37-byte buffer is 36 characters plus the terminating zero.
    if (text.size() != 36) {
        text.clear();
        return false;
    }
    return true;
}

} // namespace TW
