// A compiled criterion keeps what its alias reads resolved; every change to the TW::AGData's
// aliases or sections between two evaluations must show in the second one.
#include "CriteriaTestSupport.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace CriteriaTest;

namespace {

// The section is fixed to "S", so the cases that replace or erase that section hit the very place
// the alias points to.
CountedPointer<IDataLocation> transientPlace(const char* key)
{
    return makeCounted<IDataLocation>("S", key, IDataLocation::Transient);
}

// Returns type and value in one text, such as "int32 5", so a change of type shows as well as a
// change of value.
std::string evaluated(const AGCriteriaPtr& criteria, TW::AGData& data)
{
    IVariant value;
    return describe(criteria->Evaluate(value, data));
}

} // namespace

// Evaluates twice before the change, so the criterion has been through a repeated read when the
// change comes. The evaluation after it must give the new result, not one from a kept location or
// section.
TEST(CriteriaAliasCache, ChangesBetweenEvaluationsShow)
{
    struct ChangeCase {
        const char* name;
        std::function<void(TW::AGData&)> change;
        std::string second;
    };
    const ChangeCase cases[] = {
        {"value written", [](TW::AGData& d) { d.setTransientData("S", "k", 2); }, "int32 2"},
        {"alias redefined",
         [](TW::AGData& d) {
             // The old key still holds 1, so a kept alias would give 1 instead of 5.
             d.setTransientData("S", "k2", 5);
             d.AddAlias("v", transientPlace("k2"));
         },
         "int32 5"},
        {"alias redefined as persistent",
         [](TW::AGData& d) {
             // Section and key stay the same and only the store differs; the transient value is
             // still 1, so ignoring the store would show.
             d.setData("S", "k", 6);
             d.AddAlias("v", makeCounted<IDataLocation>("S", "k", IDataLocation::Persistent));
         },
         "int32 6"},
        {"alias removed", [](TW::AGData& d) { d.RemoveAlias("v"); }, "null"},
        {"key erased", [](TW::AGData& d) { d.eraseTransientData("S", "k"); }, "null"},
        {"all transient sections dropped",
         [](TW::AGData& d) {
             // The section is dropped and built anew under the same name. A kept pointer to the
             // old section would miss the 7.
             d.eraseAllTransientData();
             d.setTransientData("S", "k", 7);
         },
         "int32 7"},
        {"section replaced by none", [](TW::AGData& d) { d.putNullSection(IDataLocation::Transient, "S"); }, "null"},
        {"section replaced by none, then written",
         [](TW::AGData& d) {
             d.putNullSection(IDataLocation::Transient, "S");
             d.setTransientData("S", "k", 8);
         },
         "int32 8"},
        {"transaction rolled back",
         [](TW::AGData& d) {
             // Undoes the 9, so the value from before the transaction, 1, has to come back.
             d.setTransientData("S", "k", 9);
             d.rollbackTransaction();
         },
         "int32 1"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = makeCounted<TW::AGData>(7);
        data->setNoSave(true);
        data->AddAlias("v", transientPlace("k"));
        data->setTransientData("S", "k", 1);
        // Begun after the 1 is written, which makes 1 the state a rollback returns to.
        data->beginTransaction();
        const AGCriteriaPtr criteria = compile("{v}");
        ASSERT_TRUE(criteria);
        EXPECT_EQ(evaluated(criteria, *data), "int32 1");
        EXPECT_EQ(evaluated(criteria, *data), "int32 1");
        c.change(*data);
        EXPECT_EQ(evaluated(criteria, *data), c.second);
        data->abortTransaction();
    }
}

// What one criterion keeps must not leak from one data object to another. Four objects resolve {v}
// differently, and the second round meets whatever the first round left behind.
TEST(CriteriaAliasCache, OneCompiledRuleOverSeveralData)
{
    const AGCriteriaPtr criteria = compile("{v} * 10");
    ASSERT_TRUE(criteria);
    auto first = makeData();
    first->AddAlias("v", transientPlace("k"));
    first->setTransientData("S", "k", 1);
    // The clone brings the alias along but has its own values: writing 2 here leaves the 1 in the
    // first object.
    auto second = first->Clone();
    second->setTransientData("S", "k", 2);
    auto config = makeCounted<TW::AGData>(8);
    config->AddAlias("v", makeCounted<IDataLocation>("Cfg", "k", IDataLocation::Config));
    // A Config location is read from the transient section "Config" under section and key joined:
    // "Cfg" and "k" give "Cfgk".
    config->setTransientData("Config", "Cfgk", 3);
    auto nested = makeCounted<TW::AGData>(9);
    // The dot in the key is a path, so "outer.k" finds the 4 stored under outer and then k.
    nested->AddAlias("v", makeCounted<IDataLocation>("S", "outer.k", IDataLocation::Transient));
    nested->setTransientDataPath("S", {"outer", "k"}, 4);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(evaluated(criteria, *first), "int32 10");
        EXPECT_EQ(evaluated(criteria, *second), "int32 20");
        EXPECT_EQ(evaluated(criteria, *config), "int32 30");
        EXPECT_EQ(evaluated(criteria, *nested), "int32 40");
    }
    // A read through the cache still creates the key it reads, as a plain read does.
    auto fresh = makeCounted<TW::AGData>(10);
    fresh->AddAlias("v", transientPlace("absent"));
    // The absent key counts as 0 in the product, so the result is 0 and not null.
    EXPECT_EQ(evaluated(criteria, *fresh), "int32 0");
    EXPECT_TRUE(fresh->getTransientSection("S")->contains("absent"));
}

// Readers on two threads share one compiled rule (one reads a second TW::AGData) while a
// writer keeps moving the alias and rewriting the values; every read sees a whole value.
TEST(CriteriaAliasCache, ThreadsChangingDataWhileRulesRun)
{
    constexpr int kRounds = 4000;
    const AGCriteriaPtr criteria = compile("{v} * 10");
    ASSERT_TRUE(criteria);
    auto shared = makeCounted<TW::AGData>(11);
    shared->setNoSave(true);
    shared->setTransientData("S", "x", 1);
    shared->setTransientData("S", "y", 2);
    shared->AddAlias("v", transientPlace("x"));
    auto other = makeCounted<TW::AGData>(12);
    other->AddAlias("v", transientPlace("x"));
    other->setTransientData("S", "x", 3);

    std::atomic<int> readersDone{0};
    std::atomic<int> bad{0};
    // Results are checked against a list because the writer moves the alias at any moment: x gives
    // 1 * 10 and y gives 2 * 10. Misses are counted in an atomic and judged once, after the joins.
    auto reader = [&](TW::AGData& data, std::vector<int> allowed) {
        for (int i = 0; i < kRounds; ++i) {
            IVariant value;
            const int got = criteria->Evaluate(value, data).toInt();
            bool ok = false;
            for (int a : allowed)
                ok = ok || got == a;
            if (!ok)
                ++bad;
        }
        // Raised only after the last round, so the writer below keeps going while at least one
        // reader is still running.
        ++readersDone;
    };
    // std::thread copies its arguments, so std::ref is needed to let the reader work on the shared
    // object itself.
    std::thread one(reader, std::ref(*shared), std::vector<int>{10, 20});
    std::thread two(reader, std::ref(*other), std::vector<int>{30});
    std::thread three(reader, std::ref(*shared), std::vector<int>{10, 20});
    for (int i = 0; readersDone.load() < 3; ++i) {
        // An even i points the alias at y and rewrites x; an odd i does the reverse. x is always
        // written as 1 and y as 2, so the data keeps changing while 10 and 20 stay the only right
        // answers.
        shared->AddAlias("v", transientPlace(i % 2 ? "x" : "y"));
        shared->setTransientData("S", i % 2 ? "y" : "x", i % 2 ? 2 : 1);
        if (i % 64 == 0) {
            // Replaced whole: readers never see the section between the steps.
            MutexLock hold(shared->lock());
            // Without the lock a reader could evaluate before the values are back and get 0, which
            // is not among the allowed results.
            shared->putNullSection(IDataLocation::Transient, "S");
            shared->setTransientData("S", "y", 2);
            shared->setTransientData("S", "x", 1);
        }
    }
    one.join();
    two.join();
    three.join();
    EXPECT_EQ(bad.load(), 0);
}
