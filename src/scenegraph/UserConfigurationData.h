#pragma once
// The signed-in user's credentials and start-up choices, filled by the login
// code from the configuration and the command line. The password and the
// sign-in token live in memory only: nothing here prints or stores them.
#include "foundation/TWString.h"

namespace TW {

class IUserConfigurationData {
public:
    IUserConfigurationData() = default;
    virtual ~IUserConfigurationData() = default;

    // Back to the initial state: empty strings, both flags false.
    void reset();

    const TWString& userName() const { return m_userName; }
    void setUserName(const TWString& name) { m_userName = name; }
    const TWString& password() const { return m_password; }
    void setPassword(const TWString& password) { m_password = password; }
    const TWString& domain() const { return m_domain; }
    void setDomain(const TWString& domain) { m_domain = domain; }
    const TWString& autoRunTools() const { return m_autoRunTools; }
    void setAutoRunTools(const TWString& tools) { m_autoRunTools = tools; }
    bool downloadAll() const { return m_downloadAll; }
    void setDownloadAll(bool on) { m_downloadAll = on; }
    bool autoLogin() const { return m_autoLogin; }
    void setAutoLogin(bool on) { m_autoLogin = on; }
    const TWString& ssoToken() const { return m_ssoToken; }
    void setSsoToken(const TWString& token) { m_ssoToken = token; }

    // For diagnostics: every field, with the password and the token shown only
    // as "(set)" or "(none)".
    TWString debugText() const;

private:
    TWString m_userName;
    TWString m_password;
    TWString m_domain;
    TWString m_autoRunTools;
    bool m_downloadAll = false;
    bool m_autoLogin = false;
    TWString m_ssoToken;
};

} // namespace TW
