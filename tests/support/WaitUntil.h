#pragma once
// Waits for a condition that another thread or process brings about: true as soon as it
// holds, false when it still does not after the seconds given. The default bound is for
// what a quiet machine does within a few seconds, on one ten times slower (a busy one):
// it costs nothing while the test passes.
#include <chrono>
#include <thread>

namespace TWTest {

template <class Condition>
bool waitUntil(Condition condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace TWTest
