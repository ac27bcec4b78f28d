#include "activity/AGPool.h"
#include "activity/AGCriteria.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace ActivityTest {

using namespace TW;

TEST(AGPool, StorageIsHandedOutAlignedAndTakenBackBySize)
{
    if (!AGPool::enabled())
        GTEST_SKIP() << "the address sanitizer's build uses the heap";
    // Sizes of the slabs, of the powers of two, and one past them (the heap).
    const std::size_t sizes[] = {
        8, 16, 40, 336, AGPool::kMaxPooled, AGPool::kMaxPooled + 1, 3000, AGPool::kMaxBlock, AGPool::kMaxBlock + 1};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const bool pooled = size <= AGPool::kMaxBlock;
        const AGPool::Stats before = AGPool::stats();
        std::vector<void*> taken;
        for (int i = 0; i < 6; ++i) {
            void* storage = AGPool::allocate(size);
            ASSERT_NE(storage, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage) % 16, 0u);
            // Writable over the whole size, and apart from the others.
            std::fill_n(static_cast<unsigned char*>(storage), size, static_cast<unsigned char>(i));
            taken.push_back(storage);
        }
        for (void* storage : taken) {
            for (void* other : taken) {
                if (storage < other) {
                    EXPECT_LE(static_cast<unsigned char*>(storage) + size, other);
                }
            }
        }
        const AGPool::Stats held = AGPool::stats();
        EXPECT_EQ(held.live, before.live + (pooled ? 6 : 0));
        for (void* storage : taken)
            AGPool::release(storage, size);
        EXPECT_EQ(AGPool::stats().live, before.live);
        if (!pooled)
            continue;
        EXPECT_EQ(AGPool::stats().free, held.free + 6);
        // The next requests of that size get the same storage back.
        std::set<void*> again;
        for (int i = 0; i < 6; ++i)
            again.insert(AGPool::allocate(size));
        EXPECT_EQ(again, std::set<void*>(taken.begin(), taken.end()));
        for (void* storage : again)
            AGPool::release(storage, size);
    }
    AGPool::release(nullptr, 16);
}

TEST(AGPool, NodesMadeInTurnLieSideBySide)
{
    if (!AGPool::enabled())
        GTEST_SKIP() << "the address sanitizer's build uses the heap";
    // Slots earlier tests of the process gave back are taken first (as many as the pool
    // keeps of every size): the chain then comes from fresh storage.
    std::vector<void*> reused(AGPool::stats().free);
    for (void*& slot : reused)
        slot = AGPool::allocate(sizeof(IJoinNode));
    // A chain built in one go: most neighbours one node's size apart, in one direction.
    std::vector<CountedPointer<AGNode>> nodes;
    for (int i = 0; i < 200; ++i)
        nodes.push_back(makeCounted<IJoinNode>(IJoinNode::Link));
    const auto step = static_cast<std::ptrdiff_t>((sizeof(IJoinNode) + 15) / 16 * 16);
    std::size_t neighbours = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const std::ptrdiff_t apart =
            reinterpret_cast<const char*>(nodes[i].get()) - reinterpret_cast<const char*>(nodes[i - 1].get());
        neighbours += apart == step || apart == -step;
    }
    EXPECT_GE(neighbours, nodes.size() * 3 / 4);
    for (void* slot : reused)
        AGPool::release(slot, sizeof(IJoinNode));
    // A node list's arrays come from the pool too, and go back to it.
    const AGPool::Stats before = AGPool::stats();
    {
        AGNodeList list;
        for (const auto& node : nodes)
            list.AddIfAbsent(node);
        EXPECT_EQ(list.size(), nodes.size());
        EXPECT_GT(AGPool::stats().live, before.live);
    }
    EXPECT_EQ(AGPool::stats().live, before.live);
}

TEST(AGPool, CriteriaAndTheirProgramsLiveInThePool)
{
    if (!AGPool::enabled())
        GTEST_SKIP() << "the address sanitizer's build uses the heap";
    const AGPool::Stats before = AGPool::stats();
    {
        auto criteria = makeCounted<IStringCriteria>("1 + 2 * 3 == 9 && #max(1, 2) == 2");
        const std::size_t bare = AGPool::stats().live;
        EXPECT_EQ(bare, before.live + 1);
        // Compiling makes the tree (nodes and operands) and the program's steps.
        auto data = makeCounted<TW::AGData>(1);
        EXPECT_TRUE(criteria->EvaluateTruth(*data));
        EXPECT_GT(AGPool::stats().live, bare + 4);
    }
    EXPECT_EQ(AGPool::stats().live, before.live);
}

} // namespace ActivityTest
