// Two writers and four readers on the same three names in one store, for a few
// seconds: every complete file a reader opens reads as one whole revision, the bytes
// of exactly the revision its handle names, however the writers' pieces land.
#include "StoreFiles.h"

#include "assets/ASContainer.h"
#include "assets/ASSQLite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

const char* const kNames[] = {"lesson\\intro.scn", "lesson\\voice.snd", "shared\\font.dat"};

// Revision r of name n: its own size and bytes, so that a mix of two revisions shows.
std::string contentOf(int n, std::uint32_t revision)
{
    std::string s(2000 + (revision * 7919u + n * 104729u) % 30000, '\0');
    std::uint32_t x = revision * 2654435761u + static_cast<std::uint32_t>(n) + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x | 1); // never zero: an unwritten hole shows
    }
    return s;
}

class StoreConcurrency : public TempDir, public testing::WithParamInterface<const char*> {
protected:
    CountedPointer<LocalStore> makeStore()
    {
        if (std::string(GetParam()) == "sqlite")
            return makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("concurrent:" + m_dir, m_dir + "/store.db"));
        return makeCounted<ASContainer>(m_dir + "/store");
    }
};

} // namespace

TEST_P(StoreConcurrency, EveryReadIsOneWholeRevision)
{
    const auto store = makeStore();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, read{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            // Writer w's revisions: w + 1, w + 3, ... so the two never make the same one.
            for (std::uint32_t revision = w + 1; !stop; revision += 2) {
                const int n = static_cast<int>(revision / 2 % 3);
                const std::string bytes = contentOf(n, revision);
                const auto handle = store->create(
                    FileRef(kNames[n], static_cast<std::int32_t>(revision), static_cast<std::int32_t>(bytes.size())));
                if (!handle)
                    continue;
                // The pieces from the end backwards every other time.
                const std::size_t piece = 4093;
                std::vector<std::size_t> starts;
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    starts.push_back(at);
                if (revision % 4 < 2)
                    std::reverse(starts.begin(), starts.end());
                for (std::size_t at : starts) {
                    const auto count = static_cast<std::int32_t>(std::min(piece, bytes.size() - at));
                    if (handle->FileSeekWrite(bytes.data() + at, count, static_cast<std::uint32_t>(at)) != count) {
                        ++wrong;
                        break;
                    }
                }
                ++written;
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            for (int i = r; !stop; ++i) {
                const int n = i % 3;
                const auto handle = store->open(FileRef(kNames[n], 0), StoreBackend::CompleteOnly);
                if (!handle)
                    continue;
                const std::string bytes = bytesOf(*handle);
                if (bytes != contentOf(n, handle->revision())) {
                    ++wrong;
                    ADD_FAILURE() << kNames[n] << " revision " << handle->revision() << ": " << bytes.size()
                                  << " bytes that are not that revision's";
                }
                ++read;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(written, 6);
    EXPECT_GT(read, 12);
    // What stands at the end is whole too.
    for (int n = 0; n < 3; ++n) {
        const auto handle = store->open(FileRef(kNames[n], 0), StoreBackend::CompleteOnly);
        ASSERT_TRUE(handle) << kNames[n];
        EXPECT_TRUE(bytesOf(*handle) == contentOf(n, handle->revision())) << kNames[n];
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreConcurrency, testing::Values("sqlite", "container"));
