// "Security" of the stand-in, over the INI's users and domains:
//   [Standin]        ClockOffset (seconds added to this computer's time) or ServerTime
//                    (a fixed time, seconds since 1970)
//   [User.<name>]    Password, Domain, Oid, ClassName, Description, LoginCount,
//                    SchoolYear, Avatar ("n n n ..."), Permissions ("a,b,c")
//   [Tokens]         <name>.token = the user's single-sign-on token
//   [Domain.<name>]  Description, and configuration items as TEMP.<item>.<key> = value
//                    or PERM.<item>.<key> = value
// A [Fault.Security.<command>] Result replaces the login result byte (or "auth"'s bool).
// "requestLog" answers [Standin] WantLog (1 or true: the log is wanted) and logs the
// report's values as "secure" (or "plain") and "<tag>=<value>", separated by tabs; "recordLog" writes each blob
// to the upload folder as "upload-<n>.gz" and answers the oid n + 1.
#include "StandinServant.h"

#include "foundation/Time.h"
#include "foundation/VDictionary.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace TW {

namespace {

// Plays the login and account service from configuration sections. answer() either handles a
// command itself or passes it to a method of its own; each reads its arguments, fills the log
// text, empties the buffer and writes the reply into the same request. login() and ssoLogin()
// differ in how they find the user's section and then share writeLoginReply(). Users are found by
// name, oid or token in the configuration at each request, so the upload counter is the only state
// this class adds, and a lock guards it.
class StandinSecurity : public StandinServant {
public:
    explicit StandinSecurity(std::shared_ptr<StandinContext> context) : StandinServant("Security", std::move(context)) {}

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        const TWString command = r.commandName();
        if (command == "login")
            return login(r, fault, logged);
        if (command == "ssoLogin")
            return ssoLogin(r, fault, logged);
        if (command == "auth")
            return auth(r, fault, logged);
        if (command == "logoff" || command == "permissions" || command == "setAvatarInfo") {
            // All three commands start with the user's record, so it is read and logged once,
            // before they part.
            NumberedName user;
            r >> user;
            logged = std::to_string(user.number) + " " + std::string(user.name);
            if (command == "logoff") {
                r.resetBuffer();
            } else if (command == "permissions") {
                r.resetBuffer();
                r << permissionsOf(userByOid(user.number));
            } else {
                // Read to take the arguments off the request and then dropped: the user's section
                // stays as it is, and the next login sends the configured avatar again.
                std::int32_t oid = 0;
                std::vector<std::int32_t> numbers;
                r >> oid >> numbers;
                r.resetBuffer();
                r << (fault.result ? *fault.result != 0 : true);
            }
            return true;
        }
        if (command == "getDomains") {
            std::string text;
            r >> text;
            logged = text;
            VDictionary domains;
            ConfigNameSet sections;
            m_context->config->getSections(sections);
            // The key is what follows the seven characters of "Domain.": section "Domain.North" is
            // listed as "North" with its description.
            for (const TWString& s : sections)
                if (s.startsWith("Domain."))
                    domains[std::string(s.substr(7))] = setting(s, "Description");
            r.resetBuffer();
            // The bool is true even when no domain is configured; the list is then empty.
            r << true << domains;
            return true;
        }
        if (command == "getConfigItems")
            return configItems(r, fault, logged);
        if (command == "requestLog")
            return requestLog(r, fault, logged);
        if (command == "recordLog")
            return recordLog(r, logged);
        return false;
    }

private:
    // Every value of the report in order, each as its wire tag and its value.
    bool requestLog(Request& r, const StandinFault& fault, std::string& logged)
    {
        std::string values;
        // peekType() only looks at the next value, so each branch has to read it or the loop would
        // see the same tag forever. A type without a branch ends the loop, and the values read up
        // to there are still logged.
        for (int tag = r.peekType(); tag != Request::TagEnd; tag = r.peekType()) {
            std::string value;
            if (tag == Request::TagString) {
                r >> value;
            } else if (tag == Request::TagChar) {
                unsigned char c = 0;
                r >> c;
                // Logged as a number: the character A becomes 65.
                value = std::to_string(c);
            } else if (tag == Request::TagShort) {
                short n = 0;
                r >> n;
                value = std::to_string(n);
            } else if (tag == Request::TagLong) {
                std::int32_t n = 0;
                r >> n;
                value = std::to_string(n);
            } else if (tag == Request::TagLongLong) {
                long long n = 0;
                r >> n;
                value = std::to_string(n);
            } else {
                break;
            }
            values += (values.empty() ? "" : "\t") + std::to_string(tag) + "=" + value;
        }
        logged = (r.isSecure() ? "secure\t" : "plain\t") + values;
        const TWString wish = setting("Standin", "WantLog", "0");
        bool wanted = wish == "1" || wish == "true";
        // A scripted Result wins over the configured wish in both directions: 0 declines the log
        // even with WantLog set to 1.
        if (fault.result)
            wanted = *fault.result != 0;
        r.resetBuffer();
        r << wanted;
        return true;
    }

    bool recordLog(Request& r, std::string& logged)
    {
        std::string host, address, description, domain;
        Blob blob;
        r >> host >> address >> description >> blob >> domain;
        std::int32_t n = 0;
        {
            // Only taking the number needs the lock. Each upload then owns its file name, so the
            // files can be written side by side.
            std::lock_guard<std::mutex> hold(m_uploadLock);
            n = m_uploads++;
        }
        // Without an upload folder the blob is dropped, but the counter has moved on and the reply
        // is the same. The first upload gets n = 0: it is written as "upload-0.gz" and answered
        // with 1.
        if (!m_context->uploadDir.empty()) {
            std::ofstream out(m_context->uploadDir + "/upload-" + std::to_string(n) + ".gz", std::ios::binary);
            out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        }
        logged = host + " " + address + " " + std::to_string(blob.size()) + " " + domain + " " + description;
        r.resetBuffer();
        r << n + 1;
        return true;
    }

    std::mutex m_uploadLock;
    // The number of the next upload, guarded by m_uploadLock. It starts at 0 for each servant, so
    // a new run writes over the files of an earlier one in the same folder.
    std::int32_t m_uploads = 0;

    // A fixed ServerTime wins and ClockOffset is then ignored. Otherwise the offset is added to
    // the present time: -60 gives a clock one minute behind.
    ITime serverTime() const
    {
        const TWString fixed = setting("Standin", "ServerTime");
        if (!fixed.empty())
            return ITime(std::strtoll(fixed.c_str(), nullptr, 10));
        ITime now;
        now.addSeconds(number("Standin", "ClockOffset", 0));
        return now;
    }

    // Only builds the name and does not check that the section exists; for an unknown user the
    // check fails later, in passwordMatches().
    TWString userSection(const TWString& name) const { return "User." + name; }

    // A section without an Oid counts as -2 here, while recordOf() sends -1 for it. The two must
    // differ: a client that returns the -1 would otherwise be matched with the first section
    // lacking an Oid.
    TWString userByOid(std::int32_t oid) const
    {
        ConfigNameSet sections;
        m_context->config->getSections(sections);
        for (const TWString& s : sections)
            if (s.startsWith("User.") && number(s, "Oid", -2) == oid)
                return s;
        return TWString();
    }

    // Searches by value and derives the user from the key: "pupil1.token" has 12 characters, less
    // the 6 of ".token" leaves "pupil1", so the result is "User.pupil1". An empty token is turned
    // away first, as it would match an entry with an empty value.
    TWString userByToken(const TWString& token) const
    {
        const CountedPointer<VDictionary> tokens = m_context->config->getSection("Tokens");
        if (!tokens || token.empty())
            return TWString();
        for (const auto& [key, value] : *tokens)
            if (key.endsWith(".token") && value.toString() == token)
                return "User." + key.substr(0, key.size() - 6);
        return TWString();
    }

    std::vector<std::string> permissionsOf(const TWString& section) const
    {
        std::vector<std::string> list;
        std::stringstream in(std::string(setting(section, "Permissions")));
        std::string item;
        // Empty pieces are left out, so "a,,b" gives a and b. Blanks are kept: "a, b" gives "a"
        // and " b".
        while (std::getline(in, item, ','))
            if (!item.empty())
                list.push_back(item);
        return list;
    }

    // The short form of a user that both login replies and "auth" send. Without settings it has
    // the number -1 and the class name IUser.
    NumberedName recordOf(const TWString& section) const
    {
        NumberedName user;
        user.number = number(section, "Oid", -1);
        user.name = setting(section, "ClassName", "IUser");
        return user;
    }

    // The password must be set as well as equal. An unknown user has no password setting, and
    // without the first test an empty password would log that user in.
    bool passwordMatches(const TWString& section, const std::string& password, const std::string& domain) const
    {
        return !setting(section, "Password").empty() && setting(section, "Password") == TWString(password) &&
               setting(section, "Domain") == TWString(domain);
    }

    // Writes the code as one byte, so a scripted -1 goes out as 255. Any code but 0 ends the reply
    // there, and a short reply ends it there even for 0. The rest follows in the order in which
    // the client reads it.
    void writeLoginReply(Request& r, const TWString& section, std::int32_t code, const StandinFault& fault)
    {
        r.resetBuffer();
        r << static_cast<unsigned char>(code);
        if (code != 0 || fault.shortReply)
            return;
        std::vector<std::int32_t> avatar;
        std::istringstream in(std::string(setting(section, "Avatar", "0 0 0 0 0 0 0 120")));
        std::int32_t n = 0;
        while (in >> n)
            avatar.push_back(n);
        // The number is used twice: Oid 17 goes out in the record and again in the text "loc-17".
        const NumberedName user = recordOf(section);
        r << user << std::string(setting(section, "Description")) << avatar << number(section, "LoginCount", 1)
          << "loc-" + std::to_string(user.number) << serverTime() << number(section, "SchoolYear", 2026);
    }

    // Code 0 is success and 1 a wrong name, password or domain. A scripted Result replaces either,
    // so 0 turns a failed check into a successful login. The listener is not used, but it has to
    // be read because the domain comes after it.
    bool login(Request& r, const StandinFault& fault, std::string& logged)
    {
        std::string name, password, domain;
        Endpoint listener;
        r >> name >> password >> listener >> domain;
        logged = name + " " + domain;
        const TWString section = userSection(name);
        std::int32_t code = passwordMatches(section, password, domain) ? 0 : 1;
        if (fault.result)
            code = *fault.result;
        writeLoginReply(r, section, code, fault);
        return true;
    }

    // An unknown token gives code 7. The log names the user by cutting the five characters of
    // "User." from the section and never shows the token itself.
    bool ssoLogin(Request& r, const StandinFault& fault, std::string& logged)
    {
        std::string token;
        Endpoint listener;
        r >> token >> listener;
        const TWString section = userByToken(token);
        logged = section.empty() ? std::string("(unknown token)") : std::string(section.substr(5));
        std::int32_t code = section.empty() ? 7 : 0;
        if (fault.result)
            code = *fault.result;
        writeLoginReply(r, section, code, fault);
        return true;
    }

    // Answers with a bool in place of a login code; the user's record follows only when it is
    // true.
    bool auth(Request& r, const StandinFault& fault, std::string& logged)
    {
        std::string name, password, domain, description;
        r >> name >> password >> domain >> description;
        logged = name + " " + domain;
        const TWString section = userSection(name);
        bool ok = passwordMatches(section, password, domain);
        if (fault.result)
            ok = *fault.result != 0;
        r.resetBuffer();
        r << ok;
        if (ok)
            r << recordOf(section);
        return true;
    }

    bool configItems(Request& r, const StandinFault& fault, std::string& logged)
    {
        std::string domain;
        r >> domain;
        logged = domain;
        const TWString section = "Domain." + TWString(domain);
        const CountedPointer<VDictionary> content = m_context->config->getSection(section);
        std::map<TWString, VDictionary> temp;
        std::map<TWString, VDictionary> perm;
        if (content) {
            for (const auto& [key, value] : *content) {
                // The first two dots split the key and later ones stay in its last part: for
                // "TEMP.menu.size.x" the dots are at 4 and 9, the item is "menu" and its key
                // "size.x". Keys with fewer than two dots, such as Description, are passed over.
                const std::size_t dot = key.find('.');
                const std::size_t second = dot == TWString::npos ? dot : key.find('.', dot + 1);
                if (second == TWString::npos)
                    continue;
                const TWString kind = key.substr(0, dot);
                const TWString item = key.substr(dot + 1, second - dot - 1);
                // Any other kind also binds to perm here, so the test on the next line is what
                // keeps such entries out.
                auto& into = kind == "TEMP" ? temp : perm;
                if (kind == "TEMP" || kind == "PERM")
                    into[item][std::string(key.substr(second + 1))] = value;
            }
        }
        // A domain without items is still a success and sends two empty maps. So does an unknown
        // domain when a fault turns the answer to true.
        bool ok = content != nullptr;
        if (fault.result)
            ok = *fault.result != 0;
        r.resetBuffer();
        r << ok;
        if (ok)
            r << temp << perm;
        // Sent after a refusal too, so the time is the last field of the reply in both cases.
        r << serverTime();
        return true;
    }
};

} // namespace

InterfacePtr makeStandinSecurity(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinSecurity>(std::move(context));
}

} // namespace TW
