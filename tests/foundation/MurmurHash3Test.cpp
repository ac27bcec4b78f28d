/*
 * Checks murmurHash3_x86_32 against fixed known values and against a Python script that works out
 * the same hash separately. Both tests collect their inputs as Case records, pass them through
 * reference() in one Python run and compare by index. The order of the cases ties a result to its
 * input, so both assert equal counts before indexing.
 */
#include "foundation/MurmurHash3.h"
#include "support/Python.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace TW;

namespace {

// The published algorithm, written out independently.
const char* kReference = R"PY(
import sys
def mm3(data, seed):
    c1, c2 = 0xcc9e2d51, 0x1b873593
    rotl = lambda x, r: ((x << r) | (x >> (32 - r))) & 0xffffffff
    h = seed & 0xffffffff
    n = len(data)
    for i in range(n // 4):
        k = int.from_bytes(data[4 * i:4 * i + 4], 'little')
        k = rotl((k * c1) & 0xffffffff, 15) * c2 & 0xffffffff
        h = (rotl(h ^ k, 13) * 5 + 0xe6546b64) & 0xffffffff
    tail = data[n // 4 * 4:]
    k = 0
    for i in reversed(range(len(tail))):
        k ^= tail[i] << (8 * i)
    if tail:
        h ^= rotl((k * c1) & 0xffffffff, 15) * c2 & 0xffffffff
    h ^= n
    h ^= h >> 16; h = (h * 0x85ebca6b) & 0xffffffff
    h ^= h >> 13; h = (h * 0xc2b2ae35) & 0xffffffff
    h ^= h >> 16
    return h
args = sys.argv[1:]
for i in range(0, len(args), 2):
    print(mm3(bytes.fromhex(args[i]), int(args[i + 1])))
)PY";

struct Case {
    std::string data;
    std::uint32_t seed;
};

// Flattens the cases into argument pairs, hex text and then decimal seed, because the script steps
// through its arguments two at a time. As hex, zero bytes and non-ASCII values get through a
// command line intact.
std::vector<std::uint32_t> reference(const std::vector<Case>& cases)
{
    std::vector<std::string> args;
    for (const auto& c : cases) {
        args.push_back(TWTest::hexOf(c.data));
        args.push_back(std::to_string(c.seed));
    }
    std::vector<std::uint32_t> out;
    // Hashes go up to 0xFFFFFFFF, beyond a 32-bit int, hence stoul and not stoi.
    for (const auto& line : TWTest::splitLines(TWTest::runPython(kReference, args)))
        out.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return out;
}

} // namespace

TEST(MurmurHash3, PublishedVectors)
{
    // "aaaa" is one whole block without a tail, "abc" is tail only, and the 13 bytes of "Hello,
    // world!" are three blocks and one tail byte. The four zero bytes need an explicit length, as
    // a literal would end at its first zero.
    const struct {
        std::string data;
        std::uint32_t seed;
        std::uint32_t hash;
    } vectors[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"Hello, world!", 1234, 0xFAF6CDB3},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723},
    };
    std::vector<Case> cases;
    for (const auto& v : vectors)
        cases.push_back({v.data, v.seed});
    const auto python = reference(cases);
    ASSERT_EQ(python.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(vectors[i].data);
        EXPECT_EQ(python[i], vectors[i].hash); // the reference agrees with the published value
        std::uint32_t hash = 0;
        murmurHash3_x86_32(vectors[i].data.data(), vectors[i].data.size(), vectors[i].seed, hash);
        EXPECT_EQ(hash, vectors[i].hash);
    }
}

TEST(MurmurHash3, AgreesWithReferenceOnEveryTailLength)
{
    std::mt19937 random(20240607);
    std::vector<Case> cases;
    // Lengths 0 to 41 meet each remainder modulo 4 at least ten times.
    for (std::size_t length = 0; length <= 41; ++length) {
        std::string data;
        for (std::size_t i = 0; i < length; ++i)
            data.push_back(static_cast<char>(random() & 0xFF));
        cases.push_back({data, static_cast<std::uint32_t>(random())});
    }
    // A path as its one user hashes it.
    cases.push_back({"TW\\project\\scene.irt", 0});
    const auto python = reference(cases);
    ASSERT_EQ(python.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(murmurHash3_x86_32(cases[i].data.data(), cases[i].data.size(), cases[i].seed), python[i])
            << "length " << cases[i].data.size();
}
