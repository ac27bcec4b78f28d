/*
 * Checks AGNodeList as an insertion-ordered set of nodes. One test fills a list with a thousand
 * joins, then copies, swaps and clears it; the other stores a null pointer. The first test is a
 * single chain of steps, so its later checks rest on the state that the steps above them leave
 * behind.
 */
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

namespace ActivityTest {

// Insertion order without duplicates, over more elements than the index starts with;
// copies stay apart once one of them grows.
TEST(AGNodeList, CopiesShareUntilOneGrowsAndLargeListsKeepTheirOrder)
{
    std::vector<CountedPointer<IJoinNode>> nodes;
    for (int i = 0; i < 1000; ++i)
        nodes.push_back(makeJoin(IJoinNode::Link, ("n" + std::to_string(i)).c_str()));
    AGNodeList list;
    for (const auto& node : nodes)
        EXPECT_TRUE(list.AddIfAbsent(node));
    for (const auto& node : nodes) {
        EXPECT_FALSE(list.AddIfAbsent(node));
        EXPECT_TRUE(list.Contains(node.get()));
    }
    ASSERT_EQ(list.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(list[i].get(), nodes[i].get());

    AGNodeList copy = list;
    auto extra = makeJoin(IJoinNode::Link, "extra");
    EXPECT_TRUE(copy.AddIfAbsent(extra));
    EXPECT_TRUE(copy.Contains(extra.get()));
    EXPECT_FALSE(list.Contains(extra.get()));
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(copy.size(), 1001u);

    // The index moves with the elements.
    AGNodeList other;
    other.Swap(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.Contains(nodes[0].get()));
    other.RebuildIndex();
    EXPECT_TRUE(other.Contains(nodes[999].get()));
    other.Clear();
    EXPECT_TRUE(other.empty());
    EXPECT_FALSE(other.Contains(nodes[0].get()));
    // Clearing other, which had taken over list's elements, must leave this earlier copy whole.
    EXPECT_TRUE(copy.Contains(nodes[0].get()));
}

TEST(AGNodeList, ANullElementIsHeldOnce)
{
    AGNodeList list;
    // Null counts as absent until it has been added, so an empty list must not report it as held.
    EXPECT_FALSE(list.Contains(nullptr));
    EXPECT_TRUE(list.AddIfAbsent(CountedPointer<AGNode>()));
    EXPECT_FALSE(list.AddIfAbsent(CountedPointer<AGNode>()));
    EXPECT_TRUE(list.Contains(nullptr));
    EXPECT_EQ(list.size(), 1u);
}

} // namespace ActivityTest
