// The firewall check: on this system it passes at once; its whole logic runs
// against a scripted system (editions, the helper's answers, the logon dialog,
// logons, impersonation) with the credentials watched.
#include "app/FirewallCheck.h"
#include "app/SplashScreen.h"
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "runtime/AppSettings.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

using namespace TW;
using Journal = std::vector<std::string>;

namespace {

// One set of answers typed into the logon dialog. The pointers own nothing; the cases fill them
// from string literals. An empty domain is typed as "" and is expected to reach logonUser as a
// null pointer.
struct Credentials {
    const char* user;
    const char* password;
    const char* domain;
};

// Answers from its public fields and writes calls into a journal that belongs to World. The check
// takes ownership of this object and ends before the test looks at the results, so whatever has to
// be asserted afterwards must be in the journal, not in members here.
class ScriptedFirewall : public IFirewallSystem {
public:
    explicit ScriptedFirewall(Journal& journal) : m_journal(journal) {}

    bool configurable = true;
    bool home = false;
    bool helperLoads = true;
    // Zero means not open, so by default a check goes on to try the removal.
    std::deque<int> openAnswers{0};      // IsFwMgrOpenFor, one per call (the last repeats)
    std::deque<std::uint32_t> removeAnswers{0};
    // Left empty, it gives false, which is Cancel.
    std::deque<bool> dialogAnswers;      // true: OK with the next credentials
    std::deque<Credentials> typed;
    std::deque<bool> logons;
    bool impersonates = true;

    bool hasConfigurableFirewall() const override { return configurable; }
    bool isHomeEdition() const override { return home; }
    // The entry is written before the answer is known, so a refused load leaves its trace too. The
    // "helper missing" case relies on that to show the helper was asked for.
    bool loadHelper(const TWString& path) override
    {
        m_journal.push_back("loadHelper " + path.std());
        m_loaded = helperLoads;
        return m_loaded;
    }
    bool helperLoaded() const override { return m_loaded; }
    void unloadHelper() override
    {
        // Unloading with nothing loaded is allowed and leaves no entry.
        if (m_loaded)
            m_journal.push_back("unloadHelper");
        m_loaded = false;
    }
    bool helperPresent(const TWString&) const override { return true; }
    int isFwMgrOpenFor(const TWString& program) override
    {
        m_journal.push_back("isOpenFor " + program.std());
        return take(openAnswers);
    }
    // Zero is success and other values are error codes. The first call comes from the attempt as
    // the logged-in user, the next from the administrator's, so {5, 0} reads as "refused, then
    // opened".
    std::uint32_t removeFwMgrSecurity(const TWString& program, const TWString& name) override
    {
        m_journal.push_back("removeSecurity " + program.std() + " " + name.std());
        return take(removeAnswers);
    }
    bool initCom() override { return true; }
    void uninitCom() override { m_journal.push_back("uninitCom"); }
    bool loadLogonApis() override { return true; }
    void unloadLogonApis() override {}
    bool logonUser(const char* user, const char* domain, const char* password) override
    {
        // A null domain is written as "(null)" so that the journal tells it apart from an empty
        // string, which would give "admin@ pw".
        m_journal.push_back(std::string("logon ") + user + "@" + (domain ? domain : "(null)") + " " + password);
        return take(logons);
    }
    bool impersonateLoggedOnUser() override
    {
        // The password must be gone by the time impersonation starts, not merely when the check
        // ends. This needs an earlier askCredentials call, which sets m_password.
        checkPasswordWiped();
        m_journal.push_back("impersonate");
        return impersonates;
    }
    void revertToSelf() override { m_journal.push_back("revert"); }
    // Fixed at 2 so that it differs from the 5 the scripts use for a refused removal: a box saying
    // "error 5" shows that the text was made from the removal's result and not from this value.
    std::uint32_t lastError() const override { return 2; }
    TWString formatMessage(std::uint32_t code) const override { return "error " + std::to_string(code); }
    bool askCredentials(char* user, char* password, char* domain) override
    {
        // Nothing of an earlier attempt is left when the dialog opens.
        EXPECT_EQ(user[0] | password[0] | domain[0], 0);
        // The check's own buffer is remembered, not its contents, so that checkPasswordWiped can
        // look at the same bytes later. The pointer is good for as long as the check lives.
        m_password = password;
        const bool ok = take(dialogAnswers);
        m_journal.push_back(ok ? "dialog OK" : "dialog Cancel");
        if (ok) {
            // Unlike the queues read through take, the last entry here does not repeat: once typed
            // is used up, the dialog gives admin, pw and a blank domain.
            const Credentials c = typed.empty() ? Credentials{"admin", "pw", ""} : typed.front();
            if (!typed.empty())
                typed.pop_front();
            std::strcpy(user, c.user);
            std::strcpy(password, c.password);
            std::strcpy(domain, c.domain);
        }
        return ok;
    }
    void showErrorBox(const TWString& caption, const TWString& text) override
    {
        m_journal.push_back("box " + caption.std() + " " + text.std());
    }
    void checkPasswordWiped() const
    {
        ASSERT_TRUE(m_password);
        // Looks at the whole field and not just up to the first zero, since clearing one byte
        // would make the string empty but leave the rest of the password in memory.
        for (std::size_t i = 0; i < kFieldSize; ++i)
            ASSERT_EQ(m_password[i], 0) << "password byte " << i;
    }

private:
    // Gives the next scripted answer. {5, 0} yields 5, 0, 0 and so on, {5} yields 5 for every
    // call, and an empty queue yields the type's zero: false or 0.
    template <class T>
    static T take(std::deque<T>& answers)
    {
        if (answers.empty())
            return T{};
        T value = answers.front();
        // The last answer stays in the queue, which is what makes it repeat.
        if (answers.size() > 1)
            answers.pop_front();
        return value;
    }
    Journal& m_journal;
    bool m_loaded = false;
    const char* m_password = nullptr;
};

// The surroundings of one check, made anew for each case so that journal and log hold nothing of
// the case before. config stands before settings because members are built in that order and
// settings is constructed from it.
struct World {
    Journal journal;
    MemoryConfigFile config;
    AppSettings settings{config, "/data", nullptr};
    TWTest::LogCapture log;
    IRTSplashScreen splash;

    // Runs one check over the scripted system; its answer.
    bool check(const std::function<void(ScriptedFirewall&)>& script)
    {
        // The script must run before the move; afterwards the check owns the system and this
        // pointer is null.
        auto system = std::make_unique<ScriptedFirewall>(journal);
        script(*system);
        // The last argument is the program's path. The helper is expected beside it:
        // /opt/tw/tarnwick leads to /opt/tw/libtwfirewall.so. The check is destroyed when this
        // function returns, which leaves room for the next case's check, as two may not exist
        // together.
        IRTFirewallCheck c(nullptr, &splash, &settings, std::move(system), "/opt/tw/tarnwick");
        const bool result = c.Check();
        // No credential outlives its attempt.
        for (const char* buffer : {c.userBuffer(), c.passwordBuffer(), c.domainBuffer()})
            for (std::size_t i = 0; i < IFirewallSystem::kFieldSize; ++i)
                EXPECT_EQ(buffer[i], 0);
        return result;
    }
    // Compares the whole entry, arguments included; count goes by the beginning alone.
    bool has(const std::string& entry) const
    {
        return std::find(journal.begin(), journal.end(), entry) != journal.end();
    }
    // rfind with position 0 can match just at the start of an entry. "dialog" therefore counts
    // both "dialog OK" and "dialog Cancel".
    std::size_t count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(journal.begin(), journal.end(), [&](const std::string& e) {
            return e.rfind(prefix, 0) == 0;
        }));
    }
};

// The same line is logged whether opening was unnecessary or impossible, so the cases that expect
// it need the journal to tell them apart.
const char* kPassed = "Determined we did not need to, or could not, open firewall.";

} // namespace

TEST(FirewallCheck, OnThisSystemItPassesAtOnce)
{
    TWTest::LogCapture log;
    // No system is handed over here, so the check runs with the one it gets by itself.
    IRTFirewallCheck check(nullptr, nullptr, nullptr);
    EXPECT_TRUE(check.Check());
    EXPECT_TRUE(log->contains(kPassed));
    // The helper is never taken from a relative path (the working folder).
    auto system = makeFirewallSystem();
    EXPECT_FALSE(system->hasConfigurableFirewall());
    EXPECT_FALSE(system->loadHelper("libtwfirewall.so"));
    // An absolute path is not enough either: the file has to be there.
    EXPECT_FALSE(system->loadHelper("/nonexistent/libtwfirewall.so"));
}

TEST(FirewallCheck, OnlyOneCheckAtATime)
{
    IRTFirewallCheck first(nullptr, nullptr, nullptr);
    // first is still alive here, so the second constructor has to throw. The check of first below
    // shows that the refused one did not disturb it.
    const IException e = TWTest::thrownBy([] { IRTFirewallCheck second(nullptr, nullptr, nullptr); });
    EXPECT_EQ(e.code(), 5120);
    EXPECT_EQ(e.message(), "Cannot create a new IRTFirewallCheck while another is running!");
    EXPECT_TRUE(first.Check());
}

TEST(FirewallCheck, WhenNothingIsNeeded)
{
    struct Case {
        const char* what;
        bool configurable;
        bool attempt;
        bool helperLoads;
        int open;
        bool helperAsked;
    };
    for (const Case c : {Case{"no such firewall", false, true, true, 0, false},
                         Case{"configuration switched off", true, false, true, 0, false},
                         Case{"helper missing", true, true, false, 0, true},
                         Case{"already open", true, true, true, 1, true}}) {
        SCOPED_TRACE(c.what);
        World w;
        // Written before w.check, which builds and runs the check.
        w.config.setValue("AppConfig", "AttemptFirewallConfig", IVariant(c.attempt));
        EXPECT_TRUE(w.check([&](ScriptedFirewall& f) {
            f.configurable = c.configurable;
            f.helperLoads = c.helperLoads;
            f.openAnswers = {c.open};
        }));
        EXPECT_TRUE(w.log->contains(kPassed));
        // The first two cases stop before the helper is touched. The other two get as far as
        // asking for it, even where the load then fails.
        EXPECT_EQ(w.has("loadHelper /opt/tw/libtwfirewall.so"), c.helperAsked);
        EXPECT_EQ(w.count("removeSecurity"), 0u);
        EXPECT_EQ(w.count("dialog"), 0u);
    }
}

TEST(FirewallCheck, OpenedAsTheLoggedInUser)
{
    World w;
    // openAnswers keeps its default 0, so the program counts as not yet open and a removal is
    // tried. Its first answer is success, hence no dialog.
    EXPECT_TRUE(w.check([](ScriptedFirewall& f) { f.removeAnswers = {0}; }));
    EXPECT_TRUE(w.has("removeSecurity /opt/tw/tarnwick The Tarnwick(auto)"));
    EXPECT_TRUE(w.log->contains("Successfully ran RunOpenFirewallCode as logged in user."));
    EXPECT_EQ(w.splash.statusText(), "Attempting to configure firewall...");
    EXPECT_EQ(w.count("dialog"), 0u);
}

TEST(FirewallCheck, AdministratorAttempts)
{
    // dialogs counts cancelled dialogs as well. journalHas and logHas are entries that must
    // appear, in no particular order and not as a full list.
    struct Case {
        const char* what;
        bool home;
        std::deque<bool> dialog;
        std::deque<Credentials> typed;
        std::deque<bool> logons;
        bool impersonates;
        std::deque<std::uint32_t> remove; // as the user, then as the administrator
        bool result;
        std::size_t dialogs;
        std::vector<std::string> journalHas;
        std::vector<std::string> logHas;
    };
    // The last case runs: removal as the user gives 5, dialog OK, logon and impersonation succeed,
    // removal gives 5 again, the box appears, and the second dialog is cancelled, which makes two
    // dialogs and false. In the case of three failed logons the dialog would go on answering OK,
    // so the count of 3 shows where the check itself stops. A refused impersonation ends it after
    // one dialog in the same way.
    const Case cases[] = {
        {"Home edition: no dialog", true, {true}, {}, {true}, true, {5}, false, 0, {}, {}},
        {"cancel ends it at once", false, {false}, {}, {true}, true, {5}, false, 1, {},
         {"Cancelled login dialog. Will not attempt to open firewall."}},
        {"three failed logons", false, {true}, {{"a", "p1", "D"}, {"b", "p2", "D"}, {"c", "p3", "D"}}, {false},
         true, {5}, false, 3, {"logon a@D p1", "logon b@D p2", "logon c@D p3"},
         {"Could not logon as: a@D", "Could not logon as: c@D"}},
        {"a blank domain is null", false, {true}, {{"admin", "pw", ""}}, {true}, true, {5, 0}, true, 1,
         {"logon admin@(null) pw", "impersonate", "revert"}, {"Successfully opened firewall using: admin@"}},
        {"opened with a domain", false, {true}, {{"admin", "pw", "CORP"}}, {true}, true, {5, 0}, true, 1,
         {"logon admin@CORP pw"}, {"Successfully opened firewall using: admin@CORP"}},
        {"impersonation refused", false, {true}, {{"admin", "pw", "CORP"}}, {true}, false, {5}, false, 1,
         {"impersonate"}, {"Aborting! Could not impersonate: admin@CORP"}},
        {"the administrator fails too: the box, then again", false, {true, false}, {{"admin", "pw", "CORP"}},
         {true}, true, {5, 5}, false, 2, {"box Error configuring firewall! error 5", "revert"},
         {"Could not open firewall using credentials for: admin@CORP", "Formatted message is 'error 5'."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        const bool result = w.check([&](ScriptedFirewall& f) {
            f.home = c.home;
            f.dialogAnswers = c.dialog;
            f.typed = c.typed;
            f.logons = c.logons;
            f.impersonates = c.impersonates;
            f.removeAnswers = c.remove;
            f.openAnswers = {0};
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(w.count("dialog"), c.dialogs);
        for (const std::string& e : c.journalHas)
            EXPECT_TRUE(w.has(e)) << e;
        for (const std::string& l : c.logHas)
            EXPECT_TRUE(w.log->contains(l)) << l;
        // Only a failure of the administrator's attempt shows a box.
        const bool boxed = std::any_of(c.journalHas.begin(), c.journalHas.end(),
                                       [](const std::string& e) { return e.rfind("box", 0) == 0; });
        EXPECT_EQ(w.count("box"), boxed ? 1u : 0u);
        // The count is tested first, but front also needs a non-empty queue, so a new case must
        // script at least one dialog answer.
        if (c.dialogs == 0 || !c.dialog.front()) {
            EXPECT_EQ(w.count("logon"), 0u);
        }
        // Each logon is followed by the wipe of the password.
        EXPECT_EQ(w.log->contains("Securly wiping password from memory..."), w.count("logon") > 0);
    }
}
