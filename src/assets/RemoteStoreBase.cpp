/*
 * Forwards cache flushes to the local store, if there is one.
 */
#include "assets/RemoteStoreBase.h"

namespace TW {

void RemoteStoreBase::flushCache(int flags)
{
    if (m_localStore)
        m_localStore->flushCache(flags);
}

} // namespace TW
