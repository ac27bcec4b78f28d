#pragma once
// What the application frame asks of the session services: the network object
// that start-up makes and hands to the application (log set-up, the crash
// marker, the network start with its firewall check, the shutdown), and the
// user session of the runtime (whether a user is logged in; deleting it logs
// the user out). The session services implement them; until they are built the
// application has stand-ins. Main thread only.
#include "foundation/TWString.h"

#include <functional>

namespace TW {

class AppSettings;

class INetwork {
public:
    // The check runs once, on the main thread, inside init when listeners are
    // allowed; its answer says whether listeners may run.
    using FirewallCheck = std::function<bool()>;

    virtual ~INetwork() = default;
    virtual bool init(AppSettings& settings) = 0;
    // Clears the crash marker only when the run counted no error.
    virtual void Shutdown() = 0;
    virtual bool listenersAllowed() const = 0;
};

class IUserLoggedIn {
public:
    // Ends a running session (logs the user out).
    virtual ~IUserLoggedIn() = default;
    virtual bool isLoggedIn() const = 0;
    // Reads the remembered user (name and password); false without one.
    virtual bool readUserConfigData(TWString& /*user*/, TWString& /*password*/) { return false; }
    // The logged-in user's domain (empty without one).
    virtual TWString userDomain() const { return TWString(); }
    // Logs the user in; false when that fails.
    virtual bool LoginUser(const TWString& /*user*/, const TWString& /*password*/, const TWString& /*domain*/)
    {
        return false;
    }
};

} // namespace TW
