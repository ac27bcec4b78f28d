#pragma once
// The firewall check that runs before the network starts: on a system whose
// firewall can block the program's listeners it asks the firewall helper
// library whether the program is let through, adds the exception
// "The Tarnwick(auto)" when it is not, and, when the user lacks the rights,
// asks for an administrator's credentials, logs on as that user and tries
// again. Everything the check touches of the system goes through
// IFirewallSystem, so that tests run the whole logic against fakes. On Linux
// no such firewall exists: the check answers true at once.
//
// One check at a time: a second one throws IException 5120. Credentials live
// in three fixed buffers wiped after every attempt and at destruction.
#include "foundation/TWString.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TW {

class AppSettings;
class IRTSplashScreen;

class IFirewallSystem {
public:
    static constexpr std::size_t kFieldSize = 100;

    virtual ~IFirewallSystem() = default;
    // The system has the firewall this check opens.
    virtual bool hasConfigurableFirewall() const = 0;
    // A Home edition: no administrator logon is possible.
    virtual bool isHomeEdition() const = 0;
    // The helper library by absolute path; all three functions must be found.
    virtual bool loadHelper(const TWString& path) = 0;
    virtual bool helperLoaded() const = 0;
    virtual void unloadHelper() = 0;
    virtual bool helperPresent(const TWString& path) const = 0;
    // Non-zero when the firewall already lets the program through.
    virtual int isFwMgrOpenFor(const TWString& program) = 0;
    // 0 on success, otherwise the system's error code.
    virtual std::uint32_t removeFwMgrSecurity(const TWString& program, const TWString& exceptionName) = 0;
    virtual bool initCom() = 0;
    virtual void uninitCom() = 0;
    virtual bool loadLogonApis() = 0;
    virtual void unloadLogonApis() = 0;
    // domain is null for a blank one.
    virtual bool logonUser(const char* user, const char* domain, const char* password) = 0;
    virtual bool impersonateLoggedOnUser() = 0;
    virtual void revertToSelf() = 0;
    virtual std::uint32_t lastError() const = 0;
    virtual TWString formatMessage(std::uint32_t code) const = 0;
    // The modal logon dialog: OK fills the buffers (at most 99 characters each)
    // and answers true, Cancel answers false.
    virtual bool askCredentials(char* user, char* password, char* domain) = 0;
    virtual void showErrorBox(const TWString& caption, const TWString& text) = 0;
};

// This system: no configurable firewall. The helper loads only by absolute
// path (dlopen); the logon functions do not exist here.
std::unique_ptr<IFirewallSystem> makeFirewallSystem();

class IRTFirewallCheck {
public:
    static constexpr const char* kExceptionName = "The Tarnwick(auto)";
    static constexpr const char* kHelperName = "libtwfirewall.so";

    // Throws IException 5120 while another check exists. Without a system, this one's.
    IRTFirewallCheck(void* instance, IRTSplashScreen* status, const AppSettings* settings,
                     std::unique_ptr<IFirewallSystem> system = nullptr, TWString programPath = TWString());
    // Frees the libraries, undoes COM, wipes the credentials. Never throws:
    // destroying a check that is not the running one is logged.
    ~IRTFirewallCheck();
    IRTFirewallCheck(const IRTFirewallCheck&) = delete;
    IRTFirewallCheck& operator=(const IRTFirewallCheck&) = delete;

    // True when the program may go on (nothing needed, or the firewall opened).
    bool Check();
    // Nothing for 0; logs the system's text as a warning and shows it when asked.
    void ShowMsgBoxWithWinError(std::uint32_t code, bool show);

    // For tests: the credential buffers.
    const char* userBuffer() const { return m_user; }
    const char* passwordBuffer() const { return m_password; }
    const char* domainBuffer() const { return m_domain; }

private:
    bool needsFirewallConfig();
    bool LoadFirewallDll();
    bool LoadLogonAPIs();
    bool openFirewall(bool showErrors);
    void status(const TWString& text);
    TWString who() const;
    void wipe();

    void* m_instance;
    IRTSplashScreen* m_status;
    const AppSettings* m_settings;
    std::unique_ptr<IFirewallSystem> m_system;
    bool m_retry = false;
    bool m_comInitialised = false;
    bool m_logonLoaded = false;
    TWString m_program;
    TWString m_helperPath;
    char m_user[IFirewallSystem::kFieldSize] = {};
    char m_password[IFirewallSystem::kFieldSize] = {};
    char m_domain[IFirewallSystem::kFieldSize] = {};
};

} // namespace TW
