/*
 * Lets scripts hold discovery listeners, send a discovery broadcast and read or set the default
 * peer group. A listener lives in the handle table from create to finalize, and the script keeps
 * only the integer handle.
 */
#include "natives/PeerQueryNatives.h"

#include "foundation/AppLog.h"
#include "natives/NativeArgs.h"
#include "net/LocalPeerDiscovery.h"
#include "net/LocalPeerGroup.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"

#include <memory>

namespace TW {

namespace {

using HandleKind = NativeHandleTable::Kind;

std::int32_t* peerQueryCreate(NativeArgs& a)
{
    // The table takes the listener under the PeerQuery kind, which finalize has to name again to
    // release it.
    return a.ret(a.handles().addOwned(HandleKind::PeerQuery, std::make_shared<DiscoveryListener>()));
}

std::int32_t* peerQueryFinalize(NativeArgs& a)
{
    const std::int32_t handle = a.i(0);
    // A zero handle is accepted as nothing to release. A non-zero handle that the table refuses is
    // a failure.
    if (handle != 0 && !a.handles().release(handle, HandleKind::PeerQuery))
        NativeArgs::fail();
    return a.none();
}

std::int32_t* peerQueryQuery(NativeArgs& a)
{
    // The servant exists while a group is published or a handler listens; without
    // either the broadcast still goes out (its answers reach nobody here).
    CountedPointer<LocalPeerDiscovery> discovery = LocalPeerDiscovery::instance();
    // A discovery made here is held by this local pointer, which lets go of it when the native
    // returns.
    if (!discovery)
        discovery = makeCounted<LocalPeerDiscovery>();
    discovery->discover();
    return a.none();
}

std::int32_t* peerQuerySetDefaultGroup(NativeArgs& a)
{
    // Both the runtime and its app are needed, since the settings' configuration is passed along
    // with the name.
    IRuntime* runtime = theRuntime();
    if (!runtime || !runtime->app())
        NativeArgs::fail();
    LocalPeerGroup::setDefaultGroup(a.s(0), runtime->app()->settings().configuration());
    return a.none();
}

} // namespace

void bindPeerQueryNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.PeerQuery";
    t.bind(c, "create", nativeFn(peerQueryCreate));
    t.bind(c, "finalize", nativeFn(peerQueryFinalize));
    t.bind(c, "query", nativeFn(peerQueryQuery));
    t.bind(c, "getDefaultGroup", nativeFn([](NativeArgs& a) { return a.retString(LocalPeerGroup::getDefaultGroup()); }));
    t.bind(c, "setDefaultGroup", nativeFn(peerQuerySetDefaultGroup));
}

} // namespace TW
