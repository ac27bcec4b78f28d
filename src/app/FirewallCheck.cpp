/*
 * Decides whether the program still has to be let through the firewall and, if so, tries to
 * arrange it, first as the current user and then under credentials the user types in. Check drives
 * it all: needsFirewallConfig settles whether there is work and whether a logon may be tried,
 * openFirewall does the work through the helper library, and a loop of at most three logons
 * follows. System access goes through the IFirewallSystem held by the check, whose Linux form
 * reports no firewall, so Check answers true there before loading anything. A process-wide pointer
 * keeps a second check from being created while one exists. The credential buffers are shared by
 * the loop, the log texts and the destructor, so the order of logging and wiping matters.
 */
#include "app/FirewallCheck.h"

#include "app/SplashScreen.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "platform/Process.h"
#include "runtime/AppSettings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>
#include <string.h>

namespace TW {

namespace {

const char* kClass = "IRTFirewallCheck";

// The one live check, or null. The constructor claims it atomically and the destructor gives it
// back.
std::atomic<IRTFirewallCheck*> s_running{nullptr};

// This system has no firewall for the check to open. The helper library, if
// one is ever installed, is taken only from an absolute path.
class LinuxFirewallSystem : public IFirewallSystem {
public:
    ~LinuxFirewallSystem() override { unloadHelper(); }
    bool hasConfigurableFirewall() const override { return false; }
    bool isHomeEdition() const override { return true; }
    bool loadHelper(const TWString& path) override
    {
        // The old library goes first, so a failed load leaves no helper at all rather than the
        // previous one.
        unloadHelper();
        if (!std::filesystem::path(path.std()).is_absolute()) {
            m_error = EINVAL;
            return false;
        }
        // RTLD_NOW makes a library with unresolved symbols fail here instead of at its first call.
        m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            m_error = ENOENT;
            return false;
        }
        m_isOpen = reinterpret_cast<IsOpenFor>(::dlsym(m_library, "IsFwMgrOpenFor"));
        m_remove = reinterpret_cast<RemoveSecurity>(::dlsym(m_library, "RemoveFwMgrSecurity"));
        // Looked up so that an incomplete library is refused; never called.
        void* removeException = ::dlsym(m_library, "RemoveFwMgrException");
        // The library is kept only when all three functions are found. The error code survives
        // unloadHelper, which does not touch it.
        if (!m_isOpen || !m_remove || !removeException) {
            m_error = ENOENT;
            unloadHelper();
            return false;
        }
        return true;
    }
    bool helperLoaded() const override { return m_library != nullptr; }
    void unloadHelper() override
    {
        if (m_library)
            ::dlclose(m_library);
        m_library = nullptr;
        // The pointers lead into the closed library, so they are cleared with it; the callers
        // below test them before use.
        m_isOpen = nullptr;
        m_remove = nullptr;
    }
    bool helperPresent(const TWString& path) const override { return IFile::exists(path); }
    // Without a helper the answer is 0, which means the program is not let through.
    int isFwMgrOpenFor(const TWString& program) override { return m_isOpen ? m_isOpen(program.c_str()) : 0; }
    std::uint32_t removeFwMgrSecurity(const TWString& program, const TWString& name) override
    {
        // Without a helper the result is non-zero, which openFirewall takes as failure.
        return m_remove ? m_remove(program.c_str(), name.c_str()) : ENOSYS;
    }
    bool initCom() override { return false; }
    void uninitCom() override {}
    bool loadLogonApis() override
    {
        m_error = ENOSYS;
        return false;
    }
    void unloadLogonApis() override {}
    bool logonUser(const char*, const char*, const char*) override { return false; }
    bool impersonateLoggedOnUser() override { return false; }
    void revertToSelf() override {}
    // A success does not reset the code, so it means something only right after a call that
    // failed.
    std::uint32_t lastError() const override { return m_error; }
    TWString formatMessage(std::uint32_t code) const override
    {
        return TWString(std::strerror(static_cast<int>(code)));
    }
    bool askCredentials(char*, char*, char*) override { return false; }
    void showErrorBox(const TWString&, const TWString&) override {}

private:
    using IsOpenFor = int (*)(const char*);
    using RemoveSecurity = std::uint32_t (*)(const char*, const char*);
    void* m_library = nullptr;
    IsOpenFor m_isOpen = nullptr;
    RemoveSecurity m_remove = nullptr;
    std::uint32_t m_error = 0;
};

} // namespace

std::unique_ptr<IFirewallSystem> makeFirewallSystem()
{
    return std::make_unique<LinuxFirewallSystem>();
}

IRTFirewallCheck::IRTFirewallCheck(void* instance, IRTSplashScreen* status, const AppSettings* settings,
                                   std::unique_ptr<IFirewallSystem> system, TWString programPath)
    : m_instance(instance), m_status(status), m_settings(settings), m_system(std::move(system)),
      m_program(std::move(programPath))
{
    IRTFirewallCheck* none = nullptr;
    // Only the change from null to this check succeeds. The throw comes before the claim is made,
    // and a destructor does not run for an object whose constructor threw, so the running check
    // keeps its place.
    if (!s_running.compare_exchange_strong(none, this))
        throw IException(5120, "Cannot create a new IRTFirewallCheck while another is running!");
    if (!m_system)
        m_system = makeFirewallSystem();
    // Settled before the helper path, which is built from it: /opt/tw/app gives
    // /opt/tw/libtwfirewall.so.
    if (m_program.empty())
        m_program = Platform::executablePath();
    // The helper sits beside the program: never taken from the working folder.
    m_helperPath = IPath::join({std::filesystem::path(m_program.std()).parent_path().string(), kHelperName}, "/");
}

IRTFirewallCheck::~IRTFirewallCheck()
{
    // Comes before everything else so that the credentials are gone whichever way the destructor
    // ends.
    wipe();
    if (s_running.load() != this) {
        TW_LOG(LogLevel::Error, "RT", kClass, "~IRTFirewallCheck",
               "Destroying an IRTFirewallCheck while another is running!");
        return;
    }
    // An exception leaving a destructor would end the process, so it is caught and logged, and the
    // place is still given back below.
    try {
        if (m_logonLoaded)
            m_system->unloadLogonApis();
        m_system->unloadHelper();
        if (m_comInitialised)
            m_system->uninitCom();
    } catch (...) {
        TW_LOG(LogLevel::Error, "RT", kClass, "~IRTFirewallCheck", "Caught unknown exception.");
    }
    s_running.store(nullptr);
}

// Uses explicit_bzero because a compiler may drop a plain memset on memory that is not read again.
// Afterwards the three buffers are empty strings.
void IRTFirewallCheck::wipe()
{
    ::explicit_bzero(m_user, sizeof m_user);
    ::explicit_bzero(m_password, sizeof m_password);
    ::explicit_bzero(m_domain, sizeof m_domain);
}

void IRTFirewallCheck::status(const TWString& text)
{
    if (m_status)
        m_status->ShowStatusMsg(text);
}

// Reads the live buffers, so it has to be called before wipe(). User anna in domain OFFICE gives
// anna@OFFICE; a blank domain gives anna@.
TWString IRTFirewallCheck::who() const
{
    return TWString(m_user) + "@" + m_domain;
}

// Callers may pass any result straight in, since 0 does nothing. The text is cut to 512 characters
// for both the log and the box.
void IRTFirewallCheck::ShowMsgBoxWithWinError(std::uint32_t code, bool show)
{
    if (code == 0)
        return;
    TWString text = m_system->formatMessage(code);
    if (text.size() > 512)
        text = text.substr(0, 512);
    TW_LOG(LogLevel::Warning, "RT", kClass, "ShowMsgBoxWithWinError", "Formatted message is '" << text << "'.");
    if (show)
        m_system->showErrorBox("Error configuring firewall!", text);
}

// Can be called repeatedly: a loaded helper is kept. A failure is logged without a box.
bool IRTFirewallCheck::LoadFirewallDll()
{
    if (m_system->helperLoaded())
        return true;
    if (!m_system->loadHelper(m_helperPath)) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "LoadFirewallDll", "Could not load " << m_helperPath);
        ShowMsgBoxWithWinError(m_system->lastError(), false);
        return false;
    }
    return true;
}

bool IRTFirewallCheck::LoadLogonAPIs()
{
    if (m_logonLoaded)
        return true;
    if (!m_system->loadLogonApis()) {
        TW_LOG(LogLevel::Warning, "RT", kClass, "LoadLogonAPIs", "Could not load ADVAPI32.DLL");
        ShowMsgBoxWithWinError(m_system->lastError(), false);
        return false;
    }
    m_logonLoaded = true;
    return true;
}

// Answers true only when the helper is loaded and reports the program as not let through. A helper
// that cannot be loaded gives false, so Check lets the program go on. Missing settings count as
// permission to try.
bool IRTFirewallCheck::needsFirewallConfig()
{
    if (!m_system->hasConfigurableFirewall())
        return false;
    if (m_settings && !m_settings->attemptFirewallConfig())
        return false;
    status("Checking for Firewall Status...");
    // Decides whether Check may ask for credentials later; a Home edition ends after the first
    // attempt.
    m_retry = !m_system->isHomeEdition();
    if (!LoadFirewallDll())
        return false;
    // Kept so that the destructor undoes COM only when it was set up. A failure here does not stop
    // the check.
    if (!m_comInitialised)
        m_comInitialised = m_system->initCom();
    return m_system->isFwMgrOpenFor(m_program) == 0;
}

bool IRTFirewallCheck::openFirewall(bool showErrors)
{
    if (!LoadFirewallDll())
        return true;
    const std::uint32_t result = m_system->removeFwMgrSecurity(m_program, kExceptionName);
    ShowMsgBoxWithWinError(result, showErrors);
    return result == 0;
}

bool IRTFirewallCheck::Check()
{
    if (!needsFirewallConfig()) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Check", "Determined we did not need to, or could not, open firewall.");
        return true;
    }
    TW_LOG(LogLevel::Debug, "RT", kClass, "Check", "Attempting to configure firewall...");
    status("Attempting to configure firewall...");
    // Errors stay out of sight on this attempt, as a logon may still follow.
    bool opened = openFirewall(false);
    if (opened) {
        TW_LOG(LogLevel::Info, "RT", kClass, "Check", "Successfully ran RunOpenFirewallCode as logged in user.");
        return true;
    }
    if (!m_retry)
        return false;
    if (!LoadLogonAPIs())
        return false;
    // Ends after three rounds or as soon as m_retry goes false. A refused logon leaves it true and
    // uses up one round.
    for (int attempt = 0; attempt < 3 && m_retry; ++attempt) {
        TW_LOG(LogLevel::Note, "RT", kClass, "Check", "Preparing to ask for login information.");
        wipe();
        m_retry = m_system->askCredentials(m_user, m_password, m_domain);
        // A dialog may not terminate what it filled: the buffers always end in one.
        m_user[sizeof m_user - 1] = m_password[sizeof m_password - 1] = m_domain[sizeof m_domain - 1] = '\0';
        if (!m_retry) {
            TW_LOG(LogLevel::Warning, "RT", kClass, "Check", "Cancelled login dialog. Will not attempt to open firewall.");
            break;
        }
        const bool loggedOn = m_system->logonUser(m_user, m_domain[0] ? m_domain : nullptr, m_password);
        // The password is wiped before the result is looked at, so it is gone on both paths; user
        // and domain stay for the log texts.
        TW_LOG(LogLevel::Debug, "RT", kClass, "Check", "Securly wiping password from memory...");
        ::explicit_bzero(m_password, sizeof m_password);
        if (!loggedOn) {
            TW_LOG(LogLevel::Warning, "RT", kClass, "Check", "Could not logon as: " << who());
            wipe();
            continue;
        }
        // Unlike a refused logon this is final: no further credentials are asked for.
        if (!m_system->impersonateLoggedOnUser()) {
            m_retry = false;
            TW_LOG(LogLevel::Warning, "RT", kClass, "Check", "Aborting! Could not impersonate: " << who());
            wipe();
            break;
        }
        TW_LOG(LogLevel::Debug, "RT", kClass, "Check", "Preparing to call RunOpenFirewallCode as authorized user.");
        if (!m_system->helperPresent(m_helperPath))
            TW_LOG(LogLevel::Warning, "RT", kClass, "Check",
                   "The firewall helper is not in the program's folder: " << m_helperPath);
        // Asked again because the answer may differ for the user now impersonated.
        if (m_system->isFwMgrOpenFor(m_program) == 0) {
            // Errors are shown this time, and a failure leaves m_retry true for another round.
            opened = openFirewall(true);
            if (opened)
                TW_LOG(LogLevel::Debug, "RT", kClass, "Check", "Successfully opened firewall using: " << who());
            else
                TW_LOG(LogLevel::Warning, "RT", kClass, "Check",
                       "Could not open firewall using credentials for: " << who());
            m_retry = !opened;
        } else {
            m_retry = false;
            TW_LOG(LogLevel::Note, "RT", kClass, "Check",
                   "Determined we did not actually need firewall config after logging on as authorized user.");
        }
        TW_LOG(LogLevel::Debug, "RT", kClass, "Check", "Giving up authorized user rights.");
        // Both branches above come through here, so the borrowed rights are given up before the
        // next round or the return.
        m_system->revertToSelf();
        wipe();
    }
    return opened;
}

} // namespace TW
