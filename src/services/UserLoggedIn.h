#pragma once
// The user session: the data of the user who logs in, the remembered user of
// [UserConfig], the login on a background work (the administration client, then the
// user's Supervisor, the listen proxy and the first activity), and the logout.
// Results reach the main thread only as thread messages: ("Login", "Status")
// {"percent", "status"} at 10, 20, 30, (40, 50,) 60 and 100, ("IAdmin", "LoadDef0")
// after a good login and ("IAdmin", "LoadDef", code) at the end of every attempt;
// ("IAdmin", "Logoff") after the network logoff.
//
// The application owns one session at a time and replaces it at every logout: the
// destructor logs the user out. LoginUser, LoginUserSSO, readUserConfigData, the
// message handler and the destructor run on the main thread; the login worker holds
// a counted reference to the session's shared state, so a worker that outlives the
// destructor's waits touches nothing freed.
#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadMessage.h"
#include "foundation/TWString.h"
#include "runtime/SessionServices.h"

#include <cstdint>
#include <memory>

namespace TW {

class AppSettings;
class IRuntime;

struct IUserConfigurationData {
    virtual ~IUserConfigurationData() = default;
    TWString userName;
    TWString password; // plain, in memory only
    TWString domain;
    TWString autoRunTools;
    bool downloadAll = false;
    bool autoLogin = false;
    TWString ssoToken;
};

class UserLoggedIn : public IUserLoggedIn, public MTNotificationSender {
public:
    // "LoadDef" codes beyond the login answers.
    enum Code : std::int32_t {
        CodeLoggedIn = 0,
        CodeClosing = 6,
        CodeNoEvaluator = 8,
        CodeFailure = 11,
    };

    // settings outlives the session; runtime may be null.
    UserLoggedIn(AppSettings& settings, IRuntime* runtime);
    ~UserLoggedIn() override;
    UserLoggedIn(const UserLoggedIn&) = delete;
    UserLoggedIn& operator=(const UserLoggedIn&) = delete;

    // --- As the runtime sees it ---
    bool isLoggedIn() const override;
    bool readUserConfigData(TWString& user, TWString& password) override;
    TWString userDomain() const override;
    // Queues a login (a stored token makes it a token login); always false: the
    // outcome arrives as thread messages.
    bool LoginUser(const TWString& user, const TWString& password, const TWString& domain) override;

    bool LoginUserSSO(const TWString& token);
    bool readUserConfigData();
    IUserConfigurationData getUserData() const;
    // Saves the remembered user; false when nobody is logged in.
    bool writeUserConfigData();
    bool loadKeyShortcuts();
    void LogoutUser();
    std::int32_t loggedInOid() const;
    // The Supervisor said the account is shared by several users.
    bool sharingAccount() const;
    bool busy() const;

    static NameAtom preDownloadFirstActivityAtom();
    // The account name of the effective user (at most 256 bytes).
    static TWString accountName();
    // How long the destructor waits for a running login, in steps of 100 ms (100;
    // tests shorten it to see a worker outlive the session). Returns the previous.
    static int setDestructorWaits(int steps);

    struct Shared;

private:
    bool onAdminMessage(NameAtom source, NameAtom name, const IVariant& value);

    std::shared_ptr<Shared> m_shared;
    IThreadMessageHandler<UserLoggedIn> m_handler;
};

} // namespace TW
