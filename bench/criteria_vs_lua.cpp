// A decision node's rule list beside Lua 5.4 running the same expressions: 1,000
// rules over 20 aliases (comparisons, arithmetic, && and ||, an intrinsic in every
// tenth rule), only the last one true, so every evaluation walks the whole list. The
// criteria are compiled once, before timing, and read their aliases from AGData
// (alias, then section, then key); the Lua side is one chunk compiled once whose rules
// read the same values from a table of sections through the same two lookups
// (section, then key). "criteria/lua" is the criteria's time over Lua's: at most 1
// means the criteria are ahead.
#include "BenchRatios.h"
#include "activity/AGData.h"
#include "activity/AGDecisionAlgorithm.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

using namespace TW;

namespace {

constexpr int kAliases = 20;
constexpr int kRules = 1000;

int aliasValue(int i)
{
    return (i * 37) % 50 + 1;
}

struct RulePair {
    std::string criteria;
    std::string lua;
};

std::string alias(int i)
{
    return "{a" + std::to_string(i) + "}";
}

std::string luaRead(int i)
{
    return "D.Bench.k" + std::to_string(i);
}

// Rule j: (x * y < -1) && (y + z > w - 3) || (third), all false but the last. Every
// operator binds what stands left of it, so each criteria group is one comparison.
RulePair rule(int j)
{
    const int x = j % kAliases, y = (j * 7 + 3) % kAliases, z = (j * 11 + 5) % kAliases, w = (j * 13 + 1) % kAliases;
    if (j == kRules - 1)
        return {alias(x) + " >= 0 && " + alias(y) + " > 0", "(" + luaRead(x) + " >= 0) and (" + luaRead(y) + " > 0)"};
    RulePair r;
    r.criteria = "(" + alias(x) + " * " + alias(y) + " < -1) && (" + alias(y) + " + " + alias(z) + " > " + alias(w) +
                 " - 3) || (";
    r.lua = "((" + luaRead(x) + " * " + luaRead(y) + " < -1) and (" + luaRead(y) + " + " + luaRead(z) + " > " +
            luaRead(w) + " - 3)) or (";
    if (j % 10 == 0) {
        r.criteria += "#max(" + alias(x) + ", " + alias(z) + ", " + alias(w) + ") > 100000)";
        r.lua += "math.max(" + luaRead(x) + ", " + luaRead(z) + ", " + luaRead(w) + ") > 100000)";
    } else {
        r.criteria += alias(z) + " - " + alias(x) + " = 1000)";
        r.lua += luaRead(z) + " - " + luaRead(x) + " == 1000)";
    }
    return r;
}

struct CriteriaSide {
    CriteriaSide() : data(makeCounted<AGData>(1)), algorithm(makeCounted<IAGAdHocAlgorithm>())
    {
        data->setNoSave(true);
        for (int i = 0; i < kAliases; ++i) {
            const TWString key = "k" + std::to_string(i);
            data->AddAlias("a" + std::to_string(i), makeCounted<IDataLocation>("Bench", key, IDataLocation::Transient));
            data->setTransientData("Bench", key, aliasValue(i));
        }
        for (int j = 0; j < kRules; ++j) {
            auto criteria = makeCounted<IStringCriteria>(rule(j).criteria);
            criteria->validate();
            if (!criteria->compiled())
                throw std::runtime_error("rule did not compile: " + rule(j).criteria);
            results.push_back(makeCounted<AGDecisionResult>());
            algorithm->AddRule(makeCounted<AGDecisionRule>(j, criteria, results.back()));
        }
    }
    int evaluate()
    {
        CountedPointer<AGDecisionResult> won;
        if (!algorithm->Evaluate(*data, won, false))
            return -1;
        return won == results.back() ? kRules - 1 : -2;
    }
    CountedPointer<AGData> data;
    CountedPointer<IAGAdHocAlgorithm> algorithm;
    std::vector<CountedPointer<AGDecisionResult>> results;
};

struct LuaSide {
    LuaSide() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        std::string chunk = "local D = { Bench = {";
        for (int i = 0; i < kAliases; ++i)
            chunk += " k" + std::to_string(i) + " = " + std::to_string(aliasValue(i)) + ",";
        chunk += " } }\nlocal rules = {\n";
        for (int j = 0; j < kRules; ++j)
            chunk += "  function() return " + rule(j).lua + " end,\n";
        chunk += "}\nfunction evaluate()\n  for i = 1, #rules do\n    if rules[i]() then return i - 1 end\n  end\n"
                 "  return -1\nend\n";
        if (luaL_dostring(L, chunk.c_str()) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
    }
    ~LuaSide() { lua_close(L); }
    int evaluate()
    {
        lua_getglobal(L, "evaluate");
        lua_call(L, 0, 1);
        const int won = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return won;
    }
    lua_State* L;
};

void BM_LuaRules(benchmark::State& state)
{
    LuaSide lua;
    for (auto _ : state)
        if (lua.evaluate() != kRules - 1)
            state.SkipWithError("the Lua rules chose another rule");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRules);
}

void BM_CriteriaRules(benchmark::State& state)
{
    CriteriaSide criteria;
    for (auto _ : state)
        if (criteria.evaluate() != kRules - 1)
            state.SkipWithError("the criteria chose another rule");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRules);
}

} // namespace

BENCHMARK(BM_LuaRules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CriteriaRules)->Unit(benchmark::kMicrosecond);

TW_BENCH_RATIOS({"criteria/lua", "BM_CriteriaRules", "BM_LuaRules", TW::BenchRatios::Ratio::Growth})
