// The Ovo machine beside Lua 5.4 on the same small programs: recursive fib, an
// integer loop, a double loop, filling and sorting an array, building strings from
// char arrays, virtual calls and field access; and a full collection that marks a
// live list and frees a dropped one. The Ovo side runs the committed
// javac-made classes (tests/data/ovo) with every check of the loop and of loading
// on; the Lua side the same algorithms written in Lua, with local functions where a
// Lua programmer would use them. Classes load and scripts compile outside the timed
// region; each timed round ends with a full collection on both sides, so the cost of
// the garbage a program leaves is in its time. Each Ovo row carries "ovo/lua": its
// time over that of Lua rounds of the same program run between its own rounds
// (outside its timing), so that a machine whose speed drifts still gives a fair
// figure; at most 1 means Ovo is ahead. The repetitions of all rows run in random
// order unless --benchmark_enable_random_interleaving=false is given, for the same
// reason. Compare with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (medians).
#include "ClassStore.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "ovo/Interpreter.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TW;

namespace {


struct Ovo {
    Ovo()
    {
        static BenchClassStore store(TW_OVO_CLASSES);
        vm.start(nullptr);
        vm.loader().loadCoreClasses();
    }
    std::int32_t run(const char* className, const char* method, std::vector<std::int32_t> args)
    {
        JClass* cls = vm.loader().LoadClassFile(NameAtomTable::intern(className), {});
        vm.loader().initClass(cls, {});
        IVariant result;
        vm.executeMethod(result, cls, 0, NameAtomTable::intern(method), args, true);
        if (result.isNull())
            throw std::runtime_error(std::string(className) + "." + method + " failed");
        return result.toInt();
    }
    Interpreter vm;
};

const char* const kLuaPrograms = R"(
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
_G.fib = fib

function intLoop(n)
  local s = 0
  for i = 0, n - 1 do s = (s * 31 + (i ~ (s >> 7))) & 0xFFFFFFFF end
  return s
end

function doubleLoop(n)
  local s = 0.0
  for i = 1, n do s = s + 1.0 / i end
  return s
end

function fillAndSort(n)
  local a = {}
  local x = 12345
  for i = 1, n do
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    a[i] = (x >> 8) % 1000
  end
  for i = 2, n do
    local v = a[i]
    local j = i - 1
    while j >= 1 and a[j] > v do a[j + 1] = a[j]; j = j - 1 end
    a[j + 1] = v
  end
  local s = 0
  for i = 1, n do s = (s * 7 + a[i]) & 0xFFFFFFFF end
  return s
end

local function build(n)
  local c = {}
  for i = 0, n - 1 do c[i + 1] = 97 + i % 26 end
  return string.char(table.unpack(c))
end
function buildMany(n)
  local s = 0
  for i = 0, n - 1 do s = s + #build(16 + (i & 15)) end
  return s
end

local Square = {}; Square.__index = Square
function Square.new(side) return setmetatable({side = side}, Square) end
function Square:area() return self.side * self.side end
local Circle = {}; Circle.__index = Circle
function Circle.new(r) return setmetatable({r = r}, Circle) end
function Circle:area() return 3 * self.r * self.r end
function virtualCalls(n)
  local a, b = Square.new(3), Circle.new(2)
  local s = 0
  for i = 0, n - 1 do
    if i & 1 == 0 then s = s + a:area() else s = s + b:area() end
  end
  return s
end

function buildList(n)
  local head = nil
  for i = 1, n do head = {next = head} end
  list = head
  return n
end

function fieldAccess(n)
  local c = {total = 0, last = -1}
  for i = 0, n - 1 do
    c.total = c.total + i
    c.last = c.total & 255
  end
  return c.total + c.last
end
)";

struct Lua {
    Lua() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        if (luaL_dostring(L, kLuaPrograms) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
    }
    ~Lua() { lua_close(L); }
    lua_Number run(const char* function, lua_Integer n)
    {
        lua_getglobal(L, function);
        lua_pushinteger(L, n);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
        const lua_Number v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    lua_State* L;
};

struct Program {
    const char* name;
    const char* ovoClass;
    const char* ovoMethod;
    const char* luaFunction;
    int n;
    bool intResult; // both sides give the same int (modulo 2^32); doubleLoop's double is not compared
};

const Program kPrograms[] = {
    {"fib", "Recursion", "fib", "fib", 24, true},
    {"intLoop", "Loops", "intLoop", "intLoop", 1000000, true},
    {"doubleLoop", "Loops", "doubleLoop", "doubleLoop", 1000000, false},
    {"fillAndSort", "ArrayWork", "fillAndSort", "fillAndSort", 1500, true},
    {"buildStrings", "Strings", "buildMany", "buildMany", 20000, true},
    {"virtualCalls", "Square", "virtualCalls", "virtualCalls", 1000000, true},
    {"fieldAccess", "Counter", "fieldAccess", "fieldAccess", 1000000, true},
};

// This thread's processor time in seconds.
double threadSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One timed round of the program on each side; its processor time in seconds.
double luaRound(Lua& lua, const Program& p)
{
    const double start = threadSeconds();
    benchmark::DoNotOptimize(lua.run(p.luaFunction, p.n));
    lua_gc(lua.L, LUA_GCCOLLECT);
    return threadSeconds() - start;
}

double ovoRound(Ovo& ovo, const Program& p)
{
    const double start = threadSeconds();
    benchmark::DoNotOptimize(ovo.run(p.ovoClass, p.ovoMethod, {p.n}));
    ovo.vm.collectGarbage();
    return threadSeconds() - start;
}

void registerAll()
{
    for (const Program& p : kPrograms) {
        benchmark::RegisterBenchmark((std::string("Lua/") + p.name).c_str(), [p](benchmark::State& state) {
            Lua lua;
            lua.run(p.luaFunction, 1);
            for (auto _ : state)
                luaRound(lua, p);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Ovo/") + p.name).c_str(), [p](benchmark::State& state) {
            Ovo ovo;
            Lua lua;
            ovo.run(p.ovoClass, p.ovoMethod, {1}); // classes loaded and linked before timing
            // The same work: the same result.
            const auto expected = static_cast<std::uint32_t>(static_cast<std::int64_t>(lua.run(p.luaFunction, p.n)));
            if (p.intResult && static_cast<std::uint32_t>(ovo.run(p.ovoClass, p.ovoMethod, {p.n})) != expected) {
                state.SkipWithError("Ovo and Lua disagree");
                return;
            }
            ovo.vm.collectGarbage();
            double ovoSeconds = 0, luaSeconds = 0;
            for (auto _ : state) {
                ovoSeconds += ovoRound(ovo, p);
                state.PauseTiming();
                luaSeconds += luaRound(lua, p);
                state.ResumeTiming();
            }
            if (luaSeconds > 0)
                state.counters["ovo/lua"] = ovoSeconds / luaSeconds;
        })->Unit(benchmark::kMillisecond);
    }
}

// A full collection: a live list of n objects is marked and the list it replaced
// (n objects) is freed. Building the lists is outside the timed region; Lua's own
// collector is stopped so that all of its work happens in the timed call.
constexpr int kListLength = 100000;

void registerCollection()
{
    benchmark::RegisterBenchmark("Ovo/collectList", [](benchmark::State& state) {
        Ovo ovo;
        ovo.run("Garbage", "longList", {kListLength});
        for (auto _ : state) {
            state.PauseTiming();
            ovo.run("Garbage", "longList", {kListLength});
            state.ResumeTiming();
            ovo.vm.collectGarbage();
        }
        if (ovo.vm.liveObjects() > 2 * kListLength)
            state.SkipWithError("the dropped list was not freed");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lua/collectList", [](benchmark::State& state) {
        Lua lua;
        lua_gc(lua.L, LUA_GCSTOP);
        lua.run("buildList", kListLength);
        for (auto _ : state) {
            state.PauseTiming();
            lua.run("buildList", kListLength);
            state.ResumeTiming();
            lua_gc(lua.L, LUA_GCCOLLECT);
        }
    })->Unit(benchmark::kMillisecond);
}

const int kRegistered = (registerAll(), registerCollection(), 0);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const bool given = std::any_of(args.begin() + 1, args.end(), [](const char* a) {
        return std::strncmp(a, interleave, std::strlen("--benchmark_enable_random_interleaving")) == 0;
    });
    if (!given)
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
