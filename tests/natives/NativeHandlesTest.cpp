// The ids scripts hold for system-side values: forged, stale, released and
// wrong-kind ids resolve to nothing, a place has one id, a gone place resolves to
// nothing, and the reset empties the table.
#include "foundation/IException.h"
#include "ovo/NativeHandleTable.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TW;
using Kind = NativeHandleTable::Kind;

// Drives a NativeHandleTable directly, with no interpreter behind it. The tests add variants,
// arrays and dictionaries, borrow places inside them by key or index, and look the ids up again,
// where a null answer means that the id is refused. Each test has its own table, so ids do not
// pass between tests. Within a test the steps lean on each other: a borrowed place needs a live
// parent id, and a later count includes ids made on the way.
TEST(NativeHandles, IdsArePositiveAndForgedStaleReleasedOrWrongKindIdsResolveToNothing)
{
    NativeHandleTable t;
    const std::int32_t v = t.addVariant(std::make_unique<IVariant>(5));
    const std::int32_t a = t.addArray(std::make_unique<VArray>(2));
    const std::int32_t d = t.addDictionary(CountedPointer<VDictionary>::adopt(new VDictionary));
    for (const std::int32_t id : {v, a, d})
        EXPECT_GT(id, 0);
    EXPECT_EQ(t.variant(v)->toInt(), 5);
    EXPECT_EQ(t.array(a)->size(), 2u);
    EXPECT_NE(t.dictionary(d), nullptr);
    EXPECT_EQ(t.liveCount(), 3u);

    // Adding 5 << 24 leaves the low 24 bits of v as they were and changes only those above, so
    // that row asks for a used index under a wrong generation. The row with 77 asks for an index
    // far beyond the three values added.
    struct Case {
        const char* what;
        std::int32_t id;
    };
    for (const Case& c : {Case{"none", 0}, Case{"negative", -v}, Case{"forged index", 0x01000000 | 77},
                          Case{"forged generation", v + (5 << 24)}, Case{"array as variant", a},
                          Case{"dictionary as variant", d}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t.variant(c.id), nullptr);
    }
    EXPECT_EQ(t.array(v), nullptr);
    EXPECT_EQ(t.dictionary(a), nullptr);

    // Released ids, and release of another kind, are refused.
    EXPECT_FALSE(t.release(v, Kind::Array));
    // The refused release as an array must have left v alive, or this one would fail too. The
    // second release of the same id finds nothing and answers false.
    EXPECT_TRUE(t.release(v, Kind::Variant));
    EXPECT_FALSE(t.release(v, Kind::Variant));
    EXPECT_EQ(t.variant(v), nullptr);
    // Its index comes back under a new id; the old one stays stale.
    const std::int32_t again = t.addVariant(std::make_unique<IVariant>(6));
    EXPECT_NE(again, v);
    EXPECT_EQ(t.variant(v), nullptr);
    EXPECT_EQ(t.variant(again)->toInt(), 6);
}

// An id borrowed here stands for a place, such as a key of one dictionary or an index of one
// array, and not for the value that happens to be there.
TEST(NativeHandles, OnePlaceHasOneIdAndAGonePlaceResolvesToNothing)
{
    NativeHandleTable t;
    auto dict = CountedPointer<VDictionary>::adopt(new VDictionary{{"k", 1}, {"m", 2}});
    const std::int32_t d = t.addDictionary(dict);
    const std::int32_t k = t.borrowEntry(d, "k");
    EXPECT_EQ(t.borrowEntry(d, "k"), k);
    EXPECT_NE(t.borrowEntry(d, "m"), k);
    EXPECT_EQ(t.borrowEntry(d, "missing"), 0);
    EXPECT_EQ(t.variant(k)->toInt(), 1);
    // Key erased: the entry is gone.
    dict->erase("k");
    EXPECT_EQ(t.variant(k), nullptr);
    (*dict)["k"] = 3;
    // The missing key did not end the id: k resolved to null only while "k" was absent, and now
    // reads the new value 3 without another borrow.
    EXPECT_EQ(t.variant(k)->toInt(), 3);

    const std::int32_t a = t.addArray(std::make_unique<VArray>(3));
    // Three elements have the indexes 0 to 2, so 2 is the last one that gets an id. Both 3 and -1
    // get 0, the same answer as a missing key.
    const std::int32_t e2 = t.borrowElement(a, 2);
    EXPECT_EQ(t.borrowElement(a, 2), e2);
    EXPECT_EQ(t.borrowElement(a, 3), 0);
    EXPECT_EQ(t.borrowElement(a, -1), 0);
    ASSERT_NE(t.variant(e2), nullptr);
    t.array(a)->resize(2);
    EXPECT_EQ(t.variant(e2), nullptr);

    // A variant's dictionary: gone when the variant is retyped or released.
    const std::int32_t v =
        t.addVariant(std::make_unique<IVariant>(CountedPointer<VDictionary>::adopt(new VDictionary)));
    const std::int32_t vd = t.borrowVariantDictionary(v);
    EXPECT_EQ(t.borrowVariantDictionary(v), vd);
    ASSERT_NE(t.dictionary(vd), nullptr);
    // Borrowing does not create the entry: "x" gets 0 until the dictionary holds it, so it has to
    // be written before the next borrow.
    const std::int32_t inner = t.borrowEntry(vd, "x");
    EXPECT_EQ(inner, 0);
    (*t.dictionary(vd))["x"] = 9;
    const std::int32_t x = t.borrowEntry(vd, "x");
    EXPECT_EQ(t.variant(x)->toInt(), 9);
    *t.variant(v) = 4;
    // Assigning 4 leaves v without a dictionary, so vd stops resolving. The entry x was borrowed
    // through vd and falls with it, though neither id was released.
    EXPECT_EQ(t.dictionary(vd), nullptr);
    EXPECT_EQ(t.variant(x), nullptr);
    t.variant(v)->makeVArray().resize(1);
    const std::int32_t va = t.borrowVariantArray(v);
    EXPECT_EQ(t.array(va)->size(), 1u);
    // Ids whose place is gone still count as live. The release takes off four, v itself with vd, x
    // and va, although vd and x resolved to nothing before it. The cast keeps the subtraction
    // signed.
    const std::int32_t live = static_cast<std::int32_t>(t.liveCount());
    EXPECT_TRUE(t.release(v, Kind::Variant));
    // The places borrowed through it go with it.
    EXPECT_EQ(t.array(va), nullptr);
    EXPECT_EQ(t.dictionary(vd), nullptr);
    EXPECT_EQ(static_cast<std::int32_t>(t.liveCount()), live - 4);
}

TEST(NativeHandles, TheResetFreesEveryIdAndOldIdsStayStale)
{
    NativeHandleTable t;
    const std::int32_t v = t.addVariant(std::make_unique<IVariant>(1));
    const std::int32_t d = t.addDictionary(CountedPointer<VDictionary>::adopt(new VDictionary{{"a", 1}}));
    const std::int32_t e = t.borrowEntry(d, "a");
    t.clear();
    EXPECT_EQ(t.liveCount(), 0u);
    for (const std::int32_t id : {v, d, e}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(t.variant(id), nullptr);
        EXPECT_EQ(t.dictionary(id), nullptr);
    }
    // The first id after a reset must differ from those given before it, or a script still holding
    // v would reach a value that is not its own.
    const std::int32_t fresh = t.addVariant(std::make_unique<IVariant>(2));
    EXPECT_NE(fresh, v);
    EXPECT_NE(fresh, d);
    EXPECT_EQ(t.variant(fresh)->toInt(), 2);
}

// The raw pointer body is kept so that the test can check identity: after the release the variant
// must still hold the very same dictionary, not a copy of it.
TEST(NativeHandles, ACountedDictionaryLivesWhileAnIdOrAVariantHoldsIt)
{
    NativeHandleTable t;
    auto* body = new VDictionary{{"a", 1}};
    const std::int32_t d = t.addDictionary(CountedPointer<VDictionary>::adopt(body));
    IVariant holder(CountedPointer<VDictionary>::share(body));
    EXPECT_TRUE(t.release(d, Kind::Dictionary));
    ASSERT_EQ(holder.dictionary(), body);
    EXPECT_EQ(holder.dictionary()->find("a")->toInt(), 1);
}

TEST(NativeHandles, PastTheLimitOfLiveIdsANewOneIsTheNativeFailure)
{
    NativeHandleTable t;
    t.setLimit(4);
    const std::int32_t a = t.addVariant(std::make_unique<IVariant>());
    t.addArray(std::make_unique<VArray>(1));
    // Borrowed places count towards the limit as well: one variant, two arrays and this element
    // make the four live ids.
    t.borrowElement(t.addArray(std::make_unique<VArray>(1)), 0);
    try {
        t.addVariant(std::make_unique<IVariant>());
        // Reached only if nothing was thrown; without it a table that ignores its limit would get
        // through the try block unnoticed.
        ADD_FAILURE() << "a fifth id was given";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 0x2000);
    }
    // The refused add leaves the count at 4, and releasing one id is enough to make room for
    // another.
    EXPECT_EQ(t.liveCount(), 4u);
    EXPECT_TRUE(t.release(a, Kind::Variant));
    EXPECT_GT(t.addVariant(std::make_unique<IVariant>()), 0);
}

TEST(NativeHandles, AKeyedPlaceHasOneIdAndGoesWithItsBuffer)
{
    NativeHandleTable t;
    int made = 0;
    // Counts its runs and stores the count in the object it makes, so a value read back tells
    // which run made it. The shared_ptr<void> still destroys an int, as it was created from one.
    const auto make = [&]() -> std::shared_ptr<void> {
        ++made;
        return std::make_shared<int>(made);
    };
    const std::int32_t kept = t.keyed(Kind::FontDesc, 0, 0, "kept", make);
    EXPECT_EQ(t.keyed(Kind::FontDesc, 0, 0, "kept", make), kept);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(t.findKeyed(Kind::FontDesc, 0, 0, "kept"), kept);
    // The same key of another kind, index or parent is another place.
    const std::int32_t style = t.keyed(Kind::FontStyle, 0, 0, "kept", make);
    EXPECT_NE(style, kept);
    EXPECT_EQ(t.owned(kept, Kind::FontStyle), nullptr);
    // The value 2 shows that make ran once for "kept" and once for the style; the repeated request
    // for "kept" did not run it.
    EXPECT_EQ(*static_cast<int*>(t.owned(style, Kind::FontStyle)), 2);
    // Nothing made: no id.
    EXPECT_EQ(t.keyed(Kind::FontDesc, 0, 1, "kept", [] { return std::shared_ptr<void>(); }), 0);

    const std::int32_t buffer = t.keyed(Kind::RecordBuffer, 0, 0, "runs", make);
    const std::int32_t first = t.keyed(Kind::FontDesc, buffer, 0, "runs", make);
    const std::int32_t second = t.keyed(Kind::FontDesc, buffer, 1, "runs", make);
    EXPECT_NE(first, second);
    EXPECT_EQ(t.keyed(Kind::FontDesc, 12345, 0, "runs", make), 0) << "a parent that is not live";
    // An element freed on its own leaves the buffer's list: the id its slot gets next
    // does not go with the buffer.
    EXPECT_TRUE(t.release(second, Kind::FontDesc));
    const std::int32_t reused = t.addVariant(std::make_unique<IVariant>(7));
    EXPECT_TRUE(t.release(buffer, Kind::RecordBuffer));
    EXPECT_EQ(t.owned(first, Kind::FontDesc), nullptr);
    // The parent's id is part of the key, and releasing the buffer removes its elements' keys too,
    // so the search answers 0 instead of a stale id.
    EXPECT_EQ(t.findKeyed(Kind::FontDesc, buffer, 0, "runs"), 0);
    EXPECT_EQ(t.findKeyed(Kind::RecordBuffer, 0, 0, "runs"), 0);
    ASSERT_NE(t.variant(reused), nullptr);
    EXPECT_EQ(t.variant(reused)->toInt(), 7);
    // After a reset the kept place is made again, under a new id.
    t.clear();
    EXPECT_EQ(t.findKeyed(Kind::FontDesc, 0, 0, "kept"), 0);
    const std::int32_t again = t.keyed(Kind::FontDesc, 0, 0, "kept", make);
    EXPECT_NE(again, kept);
    EXPECT_NE(t.owned(again, Kind::FontDesc), nullptr);
}
