#pragma once
// The natives of the administration client. com.tarnwick.IAdmin hands a script a
// counted NI_IAdmin over the process-wide client or over a client of its own, which
// authenticates and fetches the login domains on work items and answers through the
// thread messages ("IAdmin", "Complete") and ("IAdmin", "HandleDomains");
// com.tarnwick.Admin works on the process-wide client: avatar, login count, the
// server's clock and log uploads.
#include "foundation/CountedBody.h"
#include "foundation/MNotificationSender.h"
#include "ovo/NativeBindingTable.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace TW {

class IAdmin;

// One per script-side IAdmin object. The script holds one reference (through its
// handle); each authentication under way holds another.
class NI_IAdmin : public CountedBody {
public:
    // Over the process-wide client, or (owning) over a new one.
    explicit NI_IAdmin(bool ownClient);
    ~NI_IAdmin() override;
    NI_IAdmin(const NI_IAdmin&) = delete;
    NI_IAdmin& operator=(const NI_IAdmin&) = delete;

    IAdmin& admin() { return *m_admin; }
    bool ownsClient() const { return m_owned != nullptr; }
    // The script's handle went: completions post nothing from now on.
    void scriptReleased() { m_scriptHolds.store(false); }
    // Queues the client's authentication; the completion refreshes the permissions
    // and tells the script while it still holds this object.
    void authenticate(const TWString& a, const TWString& b, const TWString& c, const TWString& d);

    // Objects and owned clients alive in the process (tests).
    static int liveObjects();
    static int liveOwnedClients();

private:
    void onAuthenticated(const Notification& notification);

    INotifyViaMember<NI_IAdmin> m_listener;
    IAdmin* m_admin = nullptr;
    std::unique_ptr<IAdmin> m_owned;
    std::atomic<bool> m_scriptHolds{true};
};

// com.tarnwick.IAdmin and com.tarnwick.Admin.
void bindIAdminNatives(NativeBindingTable& table);
void bindAdminNatives(NativeBindingTable& table);

} // namespace TW
