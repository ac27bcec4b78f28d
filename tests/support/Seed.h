#pragma once
// The seed of a randomised test: TW_TEST_SEED from the environment when it is set
// (to replay a failed run), else a fresh one. Either way it is printed, and each
// failure inside the test names it through the trace the caller keeps.
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace TWTest {

inline unsigned testSeed()
{
    unsigned seed = 0;
    if (const char* given = std::getenv("TW_TEST_SEED"); given && *given)
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    else
        seed = std::random_device{}();
    std::cout << "seed " << seed << " (replay with TW_TEST_SEED=" << seed << ")" << std::endl;
    return seed;
}

// n bytes of a fixed pseudo-random sequence.
inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random() & 0xFF);
    return out;
}

inline std::string seedTrace(unsigned seed)
{
    return "seed " + std::to_string(seed) + " (replay with TW_TEST_SEED=" + std::to_string(seed) + ")";
}

} // namespace TWTest
