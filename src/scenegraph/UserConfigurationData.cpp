/*
 * Empties the sign-in record and renders it as one line of diagnostic text.
 */
#include "scenegraph/UserConfigurationData.h"

#include "foundation/StringStream.h"

namespace TW {

namespace {

// Tells only whether the secret is empty, so that neither its text nor its length reaches the
// output. A new secret field should be printed through this as well.
const char* secretState(const TWString& secret)
{
    return secret.empty() ? "(none)" : "(set)";
}

} // namespace

void IUserConfigurationData::reset()
{
    m_userName.clear();
    m_password.clear();
    m_domain.clear();
    m_autoRunTools.clear();
    m_downloadAll = false;
    m_autoLogin = false;
    m_ssoToken.clear();
}

TWString IUserConfigurationData::debugText() const
{
    StringStream s;
    s << "user '" << m_userName << "', password " << secretState(m_password) << ", domain '" << m_domain
      << "', auto-run tools '" << m_autoRunTools << "', download all " << m_downloadAll << ", auto login "
      << m_autoLogin << ", sign-in token " << secretState(m_ssoToken);
    return s.str();
}

} // namespace TW
