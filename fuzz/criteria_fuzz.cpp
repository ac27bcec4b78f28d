// Arbitrary bytes as criteria. The first byte chooses: 0 the rest is a criteria text
// (parsed, printed, sized and evaluated); 1 the rest is the body of a request holding a
// criterion in its stream form; 2 the same holding a decision algorithm with its rules,
// whose rule list is then evaluated. Bad input must end in an IException, never a
// crash or a hang. Inputs that name "foreach" or "resize" are not evaluated: loops over
// arrays of up to 65,536 elements nest without bound, which is slow, not wrong.
#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/CriteriaParser.h"
#include "foundation/IException.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using namespace TW;

namespace {

CountedPointer<AGData> fuzzData()
{
    auto data = makeCounted<AGData>(5);
    data->setNoSave(true);
    data->AddAlias("a", makeCounted<IDataLocation>("S", "a", IDataLocation::Transient));
    data->AddAlias("p", makeCounted<IDataLocation>("P", "list", IDataLocation::Persistent));
    data->AddAlias("c", makeCounted<IDataLocation>("C", "x", IDataLocation::Config));
    data->AddAlias("deep", makeCounted<IDataLocation>("S", "one.two", IDataLocation::Transient));
    data->setTransientData("S", "a", VArray{1, "two", 3.5});
    return data;
}

bool mayEvaluate(std::string_view bytes)
{
    return bytes.find("foreach") == std::string_view::npos && bytes.find("resize") == std::string_view::npos;
}

void exercise(IAGDecisionCriteria& criteria, bool evaluate)
{
    try {
        criteria.text();
    } catch (const IException&) {
    }
    try {
        criteria.GetSize();
        AGAssetList assets;
        criteria.CollectAssets(assets);
    } catch (const IException&) {
    }
    if (!evaluate)
        return;
    auto data = fuzzData();
    for (int round = 0; round < 2; ++round) {
        try {
            IVariant out;
            criteria.Evaluate(out, *data);
        } catch (const IException&) {
        }
    }
}

Request bodyRequest(const std::uint8_t* data, std::size_t size)
{
    Request in("Fuzz", "criteria");
    in.appendEncoded(std::span<const std::uint8_t>(data, size));
    in.finalize(false);
    in.seekToBody();
    return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool evaluate = mayEvaluate(rest);
    try {
        switch (data[0] % 3) {
        case 0: {
            CriteriaParser parser{TWString(rest), true};
            if (parser.criteria())
                exercise(*parser.criteria(), evaluate);
            CriteriaParser list{TWString(rest), false};
            break;
        }
        case 1: {
            Request in = bodyRequest(data + 1, size - 1);
            if (AGCriteriaPtr criteria = IAGDecisionCriteria::read(in))
                exercise(*criteria, evaluate);
            break;
        }
        default: {
            Request in = bodyRequest(data + 1, size - 1);
            CountedPointer<IDecisionAlgorithm> algorithm = IDecisionAlgorithm::read(in);
            if (algorithm && evaluate) {
                auto agData = fuzzData();
                CountedPointer<AGDecisionResult> winner;
                algorithm->Evaluate(*agData, winner, true);
                AGNodeVisitor visitor;
                AGVisitedSet visited;
                algorithm->Accept(visitor, visited);
                algorithm->ClearRuleIds();
            }
            break;
        }
        }
    } catch (const IException&) {
    }
    return 0;
}
