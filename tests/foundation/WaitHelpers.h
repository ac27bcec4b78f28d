#pragma once
// Thread tests fail rather than hang: every wait on another thread has a deadline.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace TWTest {

// Polls until the predicate holds; false when the limit passes first.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the body on a thread of its own; false when it has not finished within the
// limit (the thread is then left behind, stuck, and the test fails).
inline bool finishesWithin(std::function<void()> body, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([body = std::move(body), done] {
        body();
        done->store(true);
    }).detach();
    return eventually([&] { return done->load(); }, limit);
}

} // namespace TWTest
