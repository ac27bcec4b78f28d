/*
 * Checks salted MD5 password hashes against a second implementation run in Python, then fixes how
 * the salt is taken from a setting, how verification and renewal behave, and that new salts differ
 * across threads. The reference test passes passwords and salts as hex arguments and compares one
 * printed line per case. The later tests need no Python: they compare hashes with each other or
 * check the text's shape. A hash text can itself serve as a setting, because the salt is read back
 * from it.
 */
#include "foundation/PasswordHash.h"
#include "support/Python.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

using namespace TW;

namespace {

// The same algorithm over hashlib and base64, for (password, salt) pairs in hex.
const char* kReference = R"PY(
import sys, hashlib, base64
def hash_text(p, s):
    b = hashlib.md5(p + s + p).digest()
    a = hashlib.md5()
    a.update(p)
    a.update(s)
    n = len(p)
    while n > 0:
        a.update(b[:min(n, 16)])
        n -= 16
    i = len(p)
    while i > 0:
        a.update(b'\0' if i & 1 else p)
        i //= 2
    f = a.digest()
    order = [0, 6, 12, 1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 5, 11]
    return b'$1$' + s + b'$' + base64.b64encode(bytes(f[k] for k in order))[:22]
args = sys.argv[1:]
for i in range(0, len(args), 2):
    print(hash_text(bytes.fromhex(args[i]), bytes.fromhex(args[i + 1])).decode('latin-1'))
)PY";

// Padding with "=" is not accepted. An empty string passes, so callers check the length as well.
bool isBase64Text(const std::string& s)
{
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string::npos;
}

// "$1$", 8 salt characters, "$", 22 digest characters.
bool hasMadeShape(const std::string& s)
{
    // The length is 3 + 8 + 1 + 22 = 34, which puts the second "$" at index 11. It is tested
    // first, so the later indexing stays in range. A 16-byte digest takes 24 base64 characters
    // with its two "=" signs, and 22 without them.
    return s.size() == 34 && s.compare(0, 3, "$1$") == 0 && s[11] == '$' && isBase64Text(s.substr(3, 8)) &&
           isBase64Text(s.substr(12));
}

} // namespace

TEST(PasswordHash, MatchesReferenceImplementation)
{
    // The lengths 15, 16 and 17 surround the 16-byte digest block that the algorithm repeats. The
    // 36-byte password needs blocks of 16, 16 and 4 bytes, and the empty one skips both loops. The
    // bytes above 0x7F show that passwords are hashed as raw bytes.
    const struct {
        std::string password;
        std::string salt;
    } cases[] = {
        {"", "abcdefgh"},
        {"a", "Zz09+/Ab"},
        {"password", "saltsalt"},
        {"0123456789abcde", "s1"},
        {"0123456789abcdef", "12345678"},
        {"0123456789abcdefg", "12345678"},
        {std::string(33, 'x') + "\xC3\xA9\x01", "q/w+e=rt"},
        {"p\xFFw", "longer-than-eight"},
    };
    // Arguments alternate password and salt, the order in which the script steps through them two
    // at a time.
    std::vector<std::string> args;
    for (const auto& c : cases) {
        args.push_back(TWTest::hexOf(c.password));
        args.push_back(TWTest::hexOf(c.salt));
    }
    const auto python = TWTest::splitLines(TWTest::runPython(kReference, args));
    // A failed script would give fewer lines, so this stops the test before python[i] is indexed.
    ASSERT_EQ(python.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A setting without the "$1$" prefix is the salt itself.
        EXPECT_EQ(PasswordHash::hashText(cases[i].password, cases[i].salt), python[i]) << i;
        // With the "$1$" prefix a salt is cut to eight characters, so the 17-character one would
        // give another hash here and is left out.
        if (cases[i].salt.size() <= 8) {
            EXPECT_EQ(PasswordHash::hashText(cases[i].password, "$1$" + cases[i].salt + "$"), python[i]) << i;
        }
    }
}

TEST(PasswordHash, SaltTakenFromSetting)
{
    // The compared start is 12 characters long: "$1$", the eight of the salt and the closing "$".
    const TWString eight = PasswordHash::hashText("pw", "$1$abcdefgh");
    EXPECT_EQ(eight.substr(0, 12), "$1$abcdefgh$");
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$abcdefgh$anything else"), eight);
    // Characters past the eighth are dropped, whether or not a "$" follows them.
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$abcdefghij"), eight);
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$abcdefghij$x"), eight);
    // A "$" ends the salt early, leaving the three characters "abc".
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$abc$xyz").substr(0, 7), "$1$abc$");
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$"), PasswordHash::hashText("pw", "$1$$"));
    EXPECT_EQ(PasswordHash::hashText("pw", "$1$").substr(0, 4), "$1$$");
    // Without the prefix the salt is kept whole, so the start is 3 + 10 + 1 = 14 characters.
    EXPECT_EQ(PasswordHash::hashText("pw", "abcdefghij").substr(0, 14), "$1$abcdefghij$");
}

TEST(PasswordHash, VerifyAndRenew)
{
    // An empty setting makes the constructor produce a salt of its own, which hasMadeShape can
    // check only by form.
    PasswordHash h("correct horse", "");
    EXPECT_TRUE(hasMadeShape(h.hash())) << h.hash();
    EXPECT_EQ(h.password(), "correct horse");
    EXPECT_TRUE(h.verify("correct horse"));
    EXPECT_FALSE(h.verify("correct horsE"));
    EXPECT_FALSE(h.verify(""));

    // A stored hash text as the setting reproduces the same text.
    EXPECT_EQ(PasswordHash("correct horse", h.hash()).hash(), h.hash());

    // Setting the same password again must change the text, which shows that a new salt was drawn.
    const TWString before = h.hash();
    h.setPassword("correct horse");
    EXPECT_NE(h.hash(), before);
    EXPECT_TRUE(h.verify("correct horse"));

    PasswordHash empty("", "");
    EXPECT_TRUE(hasMadeShape(empty.hash())) << empty.hash();
    EXPECT_TRUE(empty.verify(""));
    EXPECT_FALSE(empty.verify("x"));
}

TEST(PasswordHash, SaltsFromManyThreads)
{
    std::vector<std::thread> threads;
    // The outer vector has its full size before a thread starts, and each thread appends only to
    // its own list, so the test itself needs no lock. The lists are read after the joins.
    std::vector<std::vector<std::string>> salts(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&salts, t] {
            for (int i = 0; i < 50; ++i)
                salts[t].push_back(PasswordHash::newSalt());
        });
    for (auto& t : threads)
        t.join();
    // The set drops duplicates, so a repeated salt shows as a size below 4 * 50 = 200.
    std::set<std::string> distinct;
    for (const auto& list : salts)
        for (const auto& s : list) {
            EXPECT_TRUE(s.size() == 8 && isBase64Text(s)) << s;
            distinct.insert(s);
        }
    // 48 random bits a salt: 200 salts do not collide.
    EXPECT_EQ(distinct.size(), 200u);
}
