// "Email" of the stand-in, over the INI's e-mail users and mailboxes:
//   [EmailUser.<name>]  Oid, Name1, Name2 (the two lookup names), Display, UserFlag (0/1)
//   [Mail.<id>]         To (the receiver's oid), From (the sender's oid), Subject, Body,
//                       Sent (seconds since 1970), Read (0/1), Avatar ("n n n ...")
// "retrieveHeaders" answers the receiver's mails without their bodies; "retrieveMsg"
// the body and avatar numbers of one. What is sent is read whole and answered true.
// A [Fault.Email.<command>] Result replaces the first bool of the reply (or the
// count of "retrieveHeaders").
#include "StandinServant.h"

#include "services/NamedServiceClient.h"
#include "wire/Request.h"

#include <sstream>

namespace TW {

namespace {

// Plays a mail service out of configuration sections. answer() picks a branch by command name,
// reads the arguments, notes them in the log text, empties the buffer and writes the reply into
// the same request. Nothing is stored between calls: sent mail leaves only its ids in the log, a
// mark is acknowledged without touching the mail's section, and each lookup walks the
// configuration anew. An unknown command returns false before any argument is read.
class StandinEmail : public StandinServant {
public:
    explicit StandinEmail(std::shared_ptr<StandinContext> context) : StandinServant("Email", std::move(context)) {}

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        const TWString command = r.commandName();
        // Any non-zero scripted Result counts as true here; "retrieveHeaders" alone uses the
        // number itself.
        const bool result = fault.result ? *fault.result != 0 : true;
        if (command == "batchSendMail" || command == "saveDrafts") {
            // Only "saveDrafts" carries an owner in front of the messages. Its log text is owner,
            // message count, then every receiver: "7 2 11 12" for owner 7 and two mails to 11 and
            // 12. For "batchSendMail" owner stays 0 and the text starts with the count.
            std::int32_t owner = 0;
            if (command == "saveDrafts")
                r >> owner;
            EmailBox messages;
            readMessages(r, messages);
            logged = (owner ? std::to_string(owner) + " " : std::string()) + std::to_string(messages.size());
            for (const EmailMessagePtr& m : messages)
                for (const EmailAddress& a : m->toList())
                    logged += " " + std::to_string(a.m_id);
            r.resetBuffer();
            r << result;
            return true;
        }
        if (command == "sendMail") {
            EmailMessage message;
            r >> message;
            // The sender comes first, then the receivers, with no count between them.
            logged = std::to_string(message.from().m_id);
            for (const EmailAddress& a : message.toList())
                logged += " " + std::to_string(a.m_id);
            r.resetBuffer();
            r << result;
            return true;
        }
        // One branch serves every command with this prefix, as they share the arguments (user,
        // mail id) and the single bool of the reply.
        if (command.starts_with("markMsg")) {
            std::int32_t user = 0, id = 0;
            r >> user >> id;
            logged = std::to_string(user) + " " + std::to_string(id);
            r.resetBuffer();
            r << result;
            return true;
        }
        if (command == "queryUserData") {
            std::int32_t id = 0;
            r >> id;
            logged = std::to_string(id);
            // An unknown oid leaves user empty and makes the first bool false unless a fault sets
            // it. All five fields are written in either case, so the reply keeps its shape.
            const TWString user = findUser([&](const TWString& s) { return number(s, "Oid", 0) == id; });
            r.resetBuffer();
            r << (fault.result ? result : !user.empty()) << std::string(setting(user, "Name1"))
              << std::string(setting(user, "Name2")) << std::string(setting(user, "Display"))
              << (number(user, "UserFlag", 0) != 0);
            return true;
        }
        if (command == "queryUserID") {
            std::string name1, name2;
            r >> name1 >> name2;
            logged = name1 + " " + name2;
            // Both names must match within the same section; one alone finds nobody.
            const TWString user = findUser([&](const TWString& s) {
                return setting(s, "Name1") == TWString(name1) && setting(s, "Name2") == TWString(name2);
            });
            r.resetBuffer();
            r << (fault.result ? result : !user.empty()) << (user.empty() ? 0 : number(user, "Oid", 0))
              << std::string(setting(user, "Display")) << (number(user, "UserFlag", 0) != 0);
            return true;
        }
        if (command == "retrieveHeaders") {
            std::int32_t owner = 0;
            r >> owner;
            logged = std::to_string(owner);
            EmailBox headers;
            for (const TWString& s : mailSections())
                if (number(s, "To", 0) == owner)
                    headers.push_back(headerOf(s));
            r.resetBuffer();
            // A scripted Result changes only this number, not the list after it: with two mails
            // and a Result of 5 the reply says 5 and still carries two headers. A short reply
            // stops right after the number.
            r << (fault.result ? *fault.result : static_cast<std::int32_t>(headers.size()));
            if (fault.shortReply)
                return true;
            writeMessages(r, headers);
            return true;
        }
        if (command == "retrieveMsg") {
            std::int32_t id = 0, from = 0;
            r >> id >> from;
            logged = std::to_string(id) + " " + std::to_string(from);
            const TWString section = "Mail." + std::to_string(id);
            // A mail exists if its section has a receiver, and it is handed out only if the sender
            // asked for is the one in the section. Body and avatar numbers follow this test and
            // not the fault, so a Result of 1 for an unknown mail sends true with an empty body
            // and no numbers.
            const bool found = !setting(section, "To").empty() && number(section, "From", 0) == from;
            r.resetBuffer();
            r << (fault.result ? result : found) << std::string(found ? setting(section, "Body") : TWString())
              << (found ? numbers(section, "Avatar") : std::vector<std::int32_t>());
            return true;
        }
        return false;
    }

private:
    // Returns the first section that satisfies match, in the order of the name set, or an empty
    // name. match is called for "EmailUser." sections only, so it need not check the prefix.
    template <class Match>
    TWString findUser(Match match) const
    {
        ConfigNameSet sections;
        m_context->config->getSections(sections);
        for (const TWString& s : sections)
            if (s.starts_with("EmailUser.") && match(s))
                return s;
        return TWString();
    }

    std::vector<TWString> mailSections() const
    {
        ConfigNameSet sections;
        m_context->config->getSections(sections);
        std::vector<TWString> mails;
        for (const TWString& s : sections)
            if (s.starts_with("Mail."))
                mails.push_back(s);
        return mails;
    }

    std::vector<std::int32_t> numbers(const TWString& section, const char* key) const
    {
        std::vector<std::int32_t> out;
        std::istringstream in(std::string(setting(section, key)));
        // Stops at the first piece that is not a number: "3 1 x 4" gives 3 and 1, and an empty
        // setting gives an empty list.
        for (std::int32_t n = 0; in >> n;)
            out.push_back(n);
        return out;
    }

    // The header of a mail: everything but the body.
    EmailMessagePtr headerOf(const TWString& section) const
    {
        EmailMessagePtr m = makeCounted<EmailMessage>();
        // Skips the five characters of "Mail.", so "Mail.12" has the id 12. This relies on the
        // caller passing only names from mailSections().
        m->setId(static_cast<std::int32_t>(std::strtol(section.c_str() + 5, nullptr, 10)));
        m->setFrom(EmailAddress(number(section, "From", 0)));
        m->setToList({EmailAddress(number(section, "To", 0))});
        m->setSubject(setting(section, "Subject"));
        m->setSentTime(ITime(number(section, "Sent", 0)));
        // Tells the reader of the header that the body is still to be fetched, which "retrieveMsg"
        // does by this id.
        m->setMessageLoaded(false);
        m->setRead(number(section, "Read", 0) != 0);
        return m;
    }
};

} // namespace

// The class is local to its source file, so other files get the servant through this function and
// see it as an Interface.
InterfacePtr makeStandinEmail(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinEmail>(std::move(context));
}

} // namespace TW
