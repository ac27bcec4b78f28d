/*
 * Writes criteria, rules and algorithms to a request, reads them back and compares kinds, texts,
 * values and followers. streamOf() prepares a request for reading and roundTrip() sends one
 * criterion through it; streams that no writer here would give are put together byte by byte. A
 * node travels as its kind name, which the reader must find among the registered creators.
 * Followers travel as ids from the thread's node table, so the tests with followers set up that
 * table under a ThreadFixupMapGuard before they write or read.
 */
#include "CriteriaTestSupport.h"
#include "activity/AGDecisionAlgorithm.h"
#include "foundation/ThreadFixupMap.h"
#include "wire/Request.h"

#include <string>
#include <vector>

using namespace CriteriaTest;

namespace {

// A written request made ready for reading.
TW::Request streamOf(const std::function<void(TW::Request&)>& write)
{
    TW::Request out("Test", "criteria");
    write(out);
    // The order matters: the request is finalized once its content is complete, and then the
    // position is moved past the header, so that the first read meets the first value the callback
    // wrote.
    out.finalize(false);
    out.seekToBody();
    return out;
}

TW::AGCriteriaPtr roundTrip(const TW::IAGDecisionCriteria* node)
{
    // A null node may be passed as well; it is written as such and comes back as an empty pointer.
    TW::Request in = streamOf([&](TW::Request& out) { TW::IAGDecisionCriteria::write(out, node); });
    return TW::IAGDecisionCriteria::read(in);
}

// A node that any graph may hold as a follower.
class StreamStopNode : public TW::AGNode {
public:
    // The overrides do nothing or return empty values, since the tests use the node only for its
    // identity: it is registered, written as an id and compared by pointer.
    void ClearFollowers() override {}
    TW::CountedPointer<TW::AGNode> Clone() const override { return {}; }
    void GetFollowers(std::vector<TW::CountedPointer<TW::AGNode>>&) const override {}
    TW::CountedPointer<TW::AGNode> GetNext(const TW::CountedPointer<TW::AGNode>&, bool) override { return {}; }
    TW::CountedPointer<TW::AGNode> PredictNext(const TW::CountedPointer<TW::AGNode>&, TW::AGData&,
                                               TW::AGNodeList&) override
    {
        return {};
    }
    void Execute() override {}
    bool IsConnector() const override { return false; }
};

} // namespace

TEST(CriteriaStream, EveryKindComesBackAlike)
{
    // Each text compiles to trees that hold the kinds named beside it.
    const std::pair<const char*, const char*> cases[] = {
        {"DEFAULT", "default"},
        {"!{c}", "unary"},
        {"{a} + 2 * 3", "binary"},
        {"between(1, {a}, 30)", "trinary"},
        {"ifelse({c}, 'y', 'n')", "trinary"},
        {"(1 + 2)", "group"},
        {"@(1, 'two', 3.5, null)", "array"},
        {"$('k', @(1), 'j', true)", "dict"},
        {"#sum(1, 2, {a})", "intrinsic"},
        {"#cnt({s})", "intrinsic"},
    };
    // Gives the aliases in the texts their values, so that evaluation takes a real path:
    // between(1, {a}, 30) tests 10, ifelse({c}, 'y', 'n') picks 'y', and #cnt({s}) counts an array
    // of two.
    auto data = makeData();
    data->setTransientData("S", "a", 10);
    data->setTransientData("S", "c", true);
    data->setTransientData("S", "s", TW::VArray{1, "two"});
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        // The cast alone would also accept a type derived from IAGValueCriteria, so the kind name
        // is checked too and only a plain value node is unwrapped. The inner node is then the one
        // streamed and compared.
        TW::AGCriteriaPtr tree = compile(text);
        ASSERT_TRUE(tree);
        // A lone operand comes wrapped in a value node, which is never streamed.
        if (auto* value = dynamic_cast<TW::IAGValueCriteria*>(tree.get());
            value && std::string(tree->kind()) == "value")
            tree = value->operand()->criteria();
        ASSERT_TRUE(tree);
        EXPECT_EQ(std::string(tree->kind()), kind);
        TW::AGCriteriaPtr back = roundTrip(tree.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->kind()), kind);
        EXPECT_EQ(std::string(back->text()), std::string(tree->text()));
        EXPECT_EQ(back->depth(), tree->depth());
        TW::IVariant a, b;
        EXPECT_EQ(describe(back->Evaluate(b, *data)), describe(tree->Evaluate(a, *data)));
    }
    // Parsed subscripts index through a value node, which has no creator: made by hand here.
    auto subscript = TW::makeCounted<TW::IAGSubscriptCriteria>("s", TW::IAGOperand::literal(1));
    TW::AGCriteriaPtr back = roundTrip(subscript.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->kind()), "subscript");
    EXPECT_EQ(std::string(back->text()), "{s[1]}");
    TW::IVariant value;
    EXPECT_EQ(describe(back->Evaluate(value, *data)), "string two");
    try {
        roundTrip(compile("{s[1]}").get());
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        EXPECT_EQ(std::string(e.message()), "value is not a registered factory!");
    }
}

TEST(CriteriaStream, StringAndScriptCriteriaKeepTheirTexts)
{
    auto text = TW::makeCounted<TW::IStringCriteria>("{a} = 3");
    TW::AGCriteriaPtr back = roundTrip(text.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->kind()), "string");
    EXPECT_EQ(std::string(back->text()), "{a} = 3");

    // The script is never run here; only its kind and its printed form, with the alias argument
    // inside the brackets, are compared.
    auto script = TW::makeCounted<TW::IAGScriptCriteria>("lessons.Quiz.passed", TW::IAGOperand::alias("a"));
    back = roundTrip(script.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->kind()), "script");
    EXPECT_EQ(std::string(back->text()), "[lessons.Quiz.passed({a})]");

    EXPECT_FALSE(roundTrip(nullptr));
    // A unary node without an operand must survive the trip as well. Its text is then the bare
    // operator, which shows that the missing operand came back missing.
    auto dangling = TW::makeCounted<TW::IAGUnaryOp>(TW::AGOperandPtr(), 0);
    back = roundTrip(dangling.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->text()), "!");
}

TEST(CriteriaStream, UnregisteredKindsFailWithCode3)
{
    // "value" is a kind that trees really contain, yet it fails just like an invented name because
    // no creator is registered for it. The empty name fails in the same way, and its message
    // begins with the space.
    for (const char* kind : {"value", "nosuch", ""}) {
        SCOPED_TRACE(kind);
        // Nothing follows the kind name, because the read has to fail on the name before it needs
        // any content of the node.
        TW::Request in = streamOf([&](TW::Request& out) { out << static_cast<unsigned char>(1) << kind; });
        try {
            TW::IAGDecisionCriteria::read(in);
            ADD_FAILURE() << "no exception";
        } catch (const TW::IException& e) {
            EXPECT_EQ(e.code(), 3);
            EXPECT_EQ(std::string(e.message()), std::string(kind) + " is not a registered factory!");
        }
    }
    // Algorithms are read through their own entry point, which must reject an unknown name with
    // the same code and wording as criteria do.
    TW::Request in = streamOf([&](TW::Request& out) { out << static_cast<unsigned char>(1) << "simplex"; });
    try {
        TW::IDecisionAlgorithm::read(in);
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(std::string(e.message()), "simplex is not a registered factory!");
    }
}

TEST(CriteriaStream, DeepOrBrokenStreamsFailCleanly)
{
    // 1,100 unary nodes, one inside the other, written by hand.
    TW::Request deep = streamOf([](TW::Request& out) {
        // Each round ends where the node's operand begins, so the node of the next round becomes
        // that operand. The single 0 after the loop takes the place of a node inside the innermost
        // one.
        for (int i = 0; i < 1100; ++i)
            out << static_cast<unsigned char>(1) << "unary" << static_cast<unsigned char>(0)
                << static_cast<unsigned char>(1) << static_cast<unsigned char>(2);
        out << static_cast<unsigned char>(0);
    });
    try {
        TW::IAGDecisionCriteria::read(deep);
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 0x2402);
        EXPECT_EQ(std::string(e.message()), "Criteria nested too deeply.");
    }
    // The limit counts per read, not per thread forever.
    TW::AGCriteriaPtr fine = roundTrip(compile("1 + 2").get());
    // The read before this one ended in an exception. A depth count left raised by it would make
    // even this small tree fail.
    ASSERT_TRUE(fine);

    // An unknown operand type reads, and fails when evaluated or printed.
    TW::Request odd = streamOf([](TW::Request& out) {
        out << static_cast<unsigned char>(1) << "group" << static_cast<unsigned char>(1)
            << static_cast<unsigned char>(7) << TW::IVariant(1);
    });
    // Reading must succeed, because the operand type is not judged until the operand is used. The
    // three calls below each have to throw on their own; GetSize() depends on the type as well.
    TW::AGCriteriaPtr group = TW::IAGDecisionCriteria::read(odd);
    ASSERT_TRUE(group);
    auto data = makeData();
    TW::IVariant out;
    EXPECT_THROW(group->Evaluate(out, *data), TW::IException);
    EXPECT_THROW(group->text(), TW::IException);
    EXPECT_THROW(group->GetSize(), TW::IException);

    // Every cut of a good stream reads or fails with an IException, never more (a cut
    // inside a list may read the end marker's bytes as values).
    const std::size_t headerSize = TW::Request("Test", "criteria").size();
    TW::Request whole("Test", "criteria");
    TW::IAGDecisionCriteria::write(whole, compile("ifelse({c}, @(1, 'a'), $('k', #sum(1, 2)))").get());
    // The bytes are copied before any finalize() on the whole request; each cut part gets its own
    // header and is finalized by itself, so only the body is cut short.
    const std::vector<std::uint8_t> body(whole.data() + headerSize, whole.data() + whole.size());
    // Runs from an empty body up to one byte less than the full one; the uncut stream is not
    // tried.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        TW::Request part("Test", "criteria");
        part.appendEncoded(std::span<const std::uint8_t>(body.data(), cut));
        part.finalize(false);
        part.seekToBody();
        try {
            // The result is dropped on purpose, since both a tree and an IException are accepted.
            // Only an exception of another type fails the test.
            TW::IAGDecisionCriteria::read(part);
        } catch (const TW::IException&) {
        } catch (...) {
            ADD_FAILURE() << "not an IException";
        }
    }
}

TEST(CriteriaStream, AlgorithmsAndRulesWithTheirFollowers)
{
    auto& factory = TW::AGNodeFactory::instance();
    auto first = TW::makeCounted<StreamStopNode>();
    auto second = TW::makeCounted<StreamStopNode>();
    auto algorithm = TW::makeCounted<TW::IAGAdHocAlgorithm>();
    algorithm->SetName("Which lesson");
    algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(4, TW::makeCounted<TW::IStringCriteria>("{a} > 5"),
                                                           TW::makeCounted<TW::AGDecisionResult>(first)));
    algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(9, TW::makeCounted<TW::IAGDefaultCriteria>(),
                                                           TW::makeCounted<TW::AGDecisionResult>(second)));
    // Two gaps are written on purpose: a rule with neither criterion nor result, and then a null
    // entry in the rule list. Both must keep their places.
    algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(11, TW::AGCriteriaPtr(),
                                                           TW::CountedPointer<TW::AGDecisionResult>()));
    algorithm->AddRule(TW::AGDecisionRulePtr());

    std::int32_t firstId = 0, secondId = 0;
    // The writer's node table lives only inside this lambda. Registration comes before the write
    // because each follower is written as its id in that table, and the guard ends on return, so
    // the reader's table below starts without these nodes.
    TW::Request in = [&] {
        TW::ThreadFixupMapGuard guard;
        firstId = factory.RegisterNode(first);
        secondId = factory.RegisterNode(second);
        return streamOf([&](TW::Request& out) { TW::IDecisionAlgorithm::write(out, algorithm.get()); });
    }();

    TW::ThreadFixupMapGuard guard;
    auto firstBack = TW::makeCounted<StreamStopNode>();
    auto secondBack = TW::makeCounted<StreamStopNode>();
    // The reader's node table: the same ids, new nodes.
    std::int32_t a = 0, b = 0;
    if (firstId < secondId) {
        a = factory.RegisterNode(firstBack);
        b = factory.RegisterNode(secondBack);
    } else {
        b = factory.RegisterNode(secondBack);
        a = factory.RegisterNode(firstBack);
    }
    // The stream names followers by id alone, so the new nodes must stand under the written ids.
    // Stopping here keeps a mismatch from showing up later as a wrong follower.
    ASSERT_EQ(a, firstId);
    ASSERT_EQ(b, secondId);

    TW::CountedPointer<TW::IDecisionAlgorithm> back = TW::IDecisionAlgorithm::read(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->kind()), "adhoc");
    EXPECT_EQ(std::string(back->GetName()), "Which lesson");
    auto* adhoc = dynamic_cast<TW::IAGAdHocAlgorithm*>(back.get());
    ASSERT_TRUE(adhoc);
    // Turns the ids from the stream into nodes of the current table, so the reader's guard must
    // still be alive. The followers are then firstBack and secondBack, not the nodes that were
    // written.
    adhoc->ResolveFollowers();
    const TW::AGDecisionRuleList& rules = adhoc->GetRules();
    // Four and not three: the null entry counts, so the rules after a gap would not move up.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0]->GetId(), 4);
    EXPECT_EQ(std::string(rules[0]->GetCriteria()->text()), "{a} > 5");
    EXPECT_EQ(rules[0]->GetResult()->GetFollowerStreamId(), firstId);
    EXPECT_EQ(rules[0]->GetResult()->GetFollower().get(), firstBack.get());
    EXPECT_EQ(rules[1]->GetId(), 9);
    EXPECT_EQ(std::string(rules[1]->GetCriteria()->kind()), "default");
    EXPECT_EQ(rules[1]->GetResult()->GetFollower().get(), secondBack.get());
    EXPECT_EQ(rules[2]->GetId(), 11);
    EXPECT_FALSE(rules[2]->GetCriteria());
    EXPECT_FALSE(rules[2]->GetResult());
    EXPECT_FALSE(rules[3]);

    // A null algorithm can be written too and reads back as an empty pointer.
    TW::Request none = streamOf([](TW::Request& out) { TW::IDecisionAlgorithm::write(out, nullptr); });
    EXPECT_FALSE(TW::IDecisionAlgorithm::read(none));
}

TEST(CriteriaStream, AFollowerOutsideTheWrittenGraphFails)
{
    auto algorithm = TW::makeCounted<TW::IAGAdHocAlgorithm>();
    // The follower is made in place and never registered, so the table under the guard below has
    // no id for it.
    algorithm->AddRule(TW::makeCounted<TW::AGDecisionRule>(
        1, TW::makeCounted<TW::IAGDefaultCriteria>(),
        TW::makeCounted<TW::AGDecisionResult>(TW::makeCounted<StreamStopNode>())));
    LogCapture log;
    TW::ThreadFixupMapGuard guard;
    TW::Request out("Test", "criteria");
    try {
        // The failure has to come while writing, so no reader ever gets a stream with a follower
        // it cannot find. The request is therefore neither finalized nor read.
        TW::IDecisionAlgorithm::write(out, algorithm.get());
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        // 9218 is 0x2402, the same code that too deep nesting gives.
        EXPECT_EQ(e.code(), 9218);
    }
}
