/*
 * Updates a reference from a dictionary; a key that is not found leaves its field unchanged.
 */
#include "assets/ResRef.h"

#include "foundation/VDictionary.h"

namespace TW {

void ResRef::set(const VDictionary& stored)
{
    if (const IVariant* v = stored.find("crc"))
        crc = v->toInt();
    if (const IVariant* v = stored.find("version"))
        version = v->toInt();
}

} // namespace TW
