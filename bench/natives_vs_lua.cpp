// Native calls from Ovo beside the same calls from Lua 5.4: loops of n calls each,
// String.concat of two 16-byte strings, Math.sqrt, and Node.setPinValueFloat on a
// joint's "X" in a scene graph, the name written in the call as scene scripts write it
// (a string constant in Ovo makes a new String each time it runs) and, in the row
// "setPinValueFloatLocal", kept in a local. The Ovo side runs the committed javac-made class
// NativeLoops (tests/data/natives) with the program's native bindings; the Lua side
// the same loops in Lua calling C functions registered with lua_register that do the
// same work as the natives (the two strings joined into a new string, the C library's
// sqrt, the pin name interned and the node's SetPinValue with a float), written as a
// Lua programmer would.
// Each Ovo row carries "ovo/lua": its processor time over that of Lua rounds of the
// same loop run between its own rounds; at most 1 means Ovo is ahead, the goal
// ("goal_max") of every row. Compare with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true (medians).
#include "ClassStore.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/NameAtom.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClassLoader.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "visuals/IJointNode.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace TW;

namespace {

constexpr int kCalls = 100000;


// A scene graph holding the joint "J".
struct JointGraph {
    JointGraph()
    {
        graph.InitNewScene();
        joint = new IJointNode("J");
        if (!graph.AddChild(joint))
            throw std::runtime_error("no joint in the graph");
    }
    ISceneGraph graph;
    IJointNode* joint = nullptr;
    std::int32_t handle() { return static_cast<std::int32_t>(NodeHandles::handleOf(joint)); }
};

struct Ovo {
    Ovo() : builders(installNativeBuilders())
    {
        static BenchClassStore store(TW_NATIVES_CLASSES);
        vm = std::make_unique<Interpreter>();
        vm->start(nullptr);
        vm->loader().loadCoreClasses();
    }
    std::int32_t run(const char* method, std::vector<std::int32_t> args)
    {
        JClass* cls = vm->loader().LoadClassFile(NameAtomTable::intern("NativeLoops"), {});
        vm->loader().initClass(cls, {});
        IVariant result;
        vm->executeMethod(result, cls, 0, NameAtomTable::intern(method), args, true);
        if (result.isNull())
            throw std::runtime_error(std::string("NativeLoops.") + method + " failed");
        return result.toInt();
    }
    std::unique_ptr<NativeBuilders> builders;
    std::unique_ptr<Interpreter> vm;
};

// ---- The Lua side's C functions: the same C++ calls as the natives.

int luaConcat(lua_State* L)
{
    // Joined straight into the new string, as the native does.
    luaL_checktype(L, 1, LUA_TSTRING);
    luaL_checktype(L, 2, LUA_TSTRING);
    lua_settop(L, 2);
    lua_concat(L, 2);
    return 1;
}

int luaSqrt(lua_State* L)
{
    lua_pushnumber(L, std::sqrt(luaL_checknumber(L, 1)));
    return 1;
}

int luaSetPinValueFloat(lua_State* L)
{
    ISceneGNode* node = NodeHandles::resolve(static_cast<std::uint32_t>(luaL_checkinteger(L, 1)));
    if (!node)
        return luaL_error(L, "no node");
    std::size_t n = 0;
    const char* name = luaL_checklstring(L, 2, &n);
    node->SetPinValue(NameAtomTable::intern(std::string_view(name, n)), IVariant(static_cast<float>(luaL_checknumber(L, 3))));
    return 0;
}

// Written as a Lua programmer writes a hot loop: the functions in locals, so that no
// call looks up a global.
const char* const kLuaLoops = R"(
function concatLoop(n)
  local concat = concat
  local a, b = "abcdefghijklmnop", "ABCDEFGHIJKLMNOP"
  local s = 0
  for i = 0, n - 1 do s = s + #concat(a, b) end
  return s
end
function sqrtLoop(n)
  local sqrt = sqrt
  local s = 0.0
  for i = 0, n - 1 do s = s + sqrt(i) end
  return math.floor(s)
end
function pinLoop(node, n)
  local setPinValueFloat = setPinValueFloat
  for i = 0, n - 1 do setPinValueFloat(node, "X", i) end
  return n
end
function pinLocalLoop(node, n)
  local setPinValueFloat = setPinValueFloat
  local x = "X"
  for i = 0, n - 1 do setPinValueFloat(node, x, i) end
  return n
end
)";

struct Lua {
    Lua()
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "concat", luaConcat);
        lua_register(L, "sqrt", luaSqrt);
        lua_register(L, "setPinValueFloat", luaSetPinValueFloat);
        if (luaL_dostring(L, kLuaLoops) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
    }
    ~Lua() { lua_close(L); }
    Lua(const Lua&) = delete;
    Lua& operator=(const Lua&) = delete;
    lua_Integer run(const char* function, const std::vector<std::int32_t>& args)
    {
        lua_getglobal(L, function);
        for (const std::int32_t a : args)
            lua_pushinteger(L, a);
        if (lua_pcall(L, static_cast<int>(args.size()), 1, 0) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
        const lua_Integer r = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return r;
    }
    lua_State* L = nullptr;
};

double threadSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Loop {
    const char* name;
    const char* function;
    bool onJoint;
};

const Loop kLoops[] = {
    {"concat", "concatLoop", false},
    {"sqrt", "sqrtLoop", false},
    {"setPinValueFloat", "pinLoop", true},
    {"setPinValueFloatLocal", "pinLocalLoop", true},
};

void registerLoops()
{
    for (const Loop& loop : kLoops) {
        benchmark::RegisterBenchmark((std::string("Lua/") + loop.name).c_str(), [loop](benchmark::State& state) {
            JointGraph graph;
            Lua lua;
            std::vector<std::int32_t> args{kCalls};
            if (loop.onJoint)
                args.insert(args.begin(), graph.handle());
            for (auto _ : state) {
                benchmark::DoNotOptimize(lua.run(loop.function, args));
                lua_gc(lua.L, LUA_GCCOLLECT);
            }
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Ovo/") + loop.name).c_str(), [loop](benchmark::State& state) {
            JointGraph graph;
            Ovo ovo;
            Lua lua;
            std::vector<std::int32_t> args{kCalls};
            if (loop.onJoint)
                args.insert(args.begin(), graph.handle());
            // Loaded and linked before timing; the same work gives the same result. This
            // round ends with a collection too, as every timed one does.
            if (ovo.run(loop.function, args) != lua.run(loop.function, args)) {
                state.SkipWithError("Ovo and Lua disagree");
                return;
            }
            ovo.vm->collectGarbage();
            lua_gc(lua.L, LUA_GCCOLLECT);
            double ovoSeconds = 0, luaSeconds = 0;
            for (auto _ : state) {
                double start = threadSeconds();
                benchmark::DoNotOptimize(ovo.run(loop.function, args));
                ovo.vm->collectGarbage();
                ovoSeconds += threadSeconds() - start;
                state.PauseTiming();
                start = threadSeconds();
                benchmark::DoNotOptimize(lua.run(loop.function, args));
                lua_gc(lua.L, LUA_GCCOLLECT);
                luaSeconds += threadSeconds() - start;
                state.ResumeTiming();
            }
            if (luaSeconds > 0)
                state.counters["ovo/lua"] = ovoSeconds / luaSeconds;
            state.counters["goal_max"] = 1.0;
        })->Unit(benchmark::kMillisecond);
    }
}

const int kRegistered = (registerLoops(), 0);

} // namespace
