#pragma once
// The Ovo virtual machine's front. It owns the class loader, the object table
// that gives every script object and array a 32-bit handle, the value stack and
// frames the execution loop runs on, and the native interface. The runtime makes
// one through its interpreter factory (IRuntimeInterpreter) and hands it to the
// scene graphs (IOvoInterpreter); natives reach it from inside calls.
//
// Locking: the entry points marked "under the lock" take the interpreter's
// recursive lock; the others are for natives and code that already hold it.
//
// Script code is outside input. What does not depend on values is checked once
// when a class loads (CodeVerifier); the loop checks every handle (in the table,
// live, an object or an array as the instruction needs), field slot, array index
// and division, the value stack's and frame chain's limits, and fails the
// invocation with IException OvoError::ScriptFailure, reported once as a script
// error. The caller then gets an empty result.
#include "foundation/Assert.h"
#include "foundation/Mutex.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/JObject.h"
#include "runtime/InterpreterServices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace TW {

class ISceneGraph;
class ISceneRuntime;
class NativeInterface;

// One active method. The loop keeps its registers in locals and writes them here
// only at calls.
// (Trivial, so that the reserved frame array costs no memory until used.)
struct ScriptFrame {
    JClass* cls;
    JMethod* method;
    // The method's code and its class's constant pool, for the loop to take back at a return.
    const std::uint8_t* code;
    const std::unique_ptr<JConstant>* pool;
    // Where the operand stack begins; while the frame calls out, the index of the
    // call's first argument slot.
    std::uint32_t stackIndex;
    // Local variable 0 (the receiver of an instance method).
    std::uint32_t localsIndex;
    // The code offset to go on at after a call returns; at a failure, the offset
    // of the failing instruction.
    std::uint32_t pc;
};

// Result type codes of Interpreter::run.
namespace ResultType {
constexpr int None = 0;
constexpr int Reference = 3;
constexpr int Float = 6;
constexpr int Double = 7;
constexpr int Int = 10;
constexpr int Long = 11;
} // namespace ResultType

namespace InvokeFlag {
// The caller wants the method's result.
constexpr std::int32_t WantResult = 1;
} // namespace InvokeFlag

class Interpreter : public IRuntimeInterpreter {
public:
    static constexpr std::uint32_t InitialHandles = 512;
    static constexpr std::uint32_t HandleBlock = 512;
    static constexpr std::uint32_t MaxHandles = 16u << 20;
    static constexpr std::uint32_t InitialStack = 1024;
    static constexpr std::uint32_t StackBlock = 1024;
    static constexpr std::uint32_t MaxStack = 1u << 20;
    // Frames also end where slots do not: a method may use no slot at all.
    static constexpr std::uint32_t MaxFrames = 1u << 18;
    // Slots kept free above a native's arguments for its result and scratch use;
    // frames its callbacks push begin above them.
    static constexpr std::uint32_t NativeSpareSlots = 4;
    static constexpr int ReportedFrames = 30;
    // Runs nested in one another through natives (each takes machine stack).
    static constexpr std::uint32_t MaxNestedRuns = 200;

    Interpreter();
    ~Interpreter() override;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // ---- Lifecycle (under the lock)
    // Hands the runtime to the native interface and clears the stop flag.
    void start(ISceneRuntime* runtime) override;
    // Finalizers, scene graphs let go of their script objects, then every object,
    // static reference, pin, registration, frame and class is dropped; stopped.
    void reset();
    // Sets the stop flag; a native that calls it ends the running invocation.
    void stop() override;
    bool stopped() const override { return m_stopped; }

    // ---- Objects (no lock of their own)
    [[gnu::always_inline]] std::uint32_t allocHandle()
    {
        // The entry after the last one handed out is free most of the time.
        const std::uint32_t h = m_nextFree;
        if (h >= m_objectCapacity || m_objects[h].data)
            return allocHandleAfterSearch();
        m_nextFree = h + 1;
        m_allocated = true;
        return h;
    }
    // Deletes the data of a live handle and frees its entry.
    void releaseObject(std::uint32_t handle)
    {
        if (handle == 0 || handle >= m_objectCapacity || !m_objects[handle].data)
            return;
        m_pool.keep(m_objects[handle].data, m_storageClasses[handle]);
        m_objects[handle] = ObjectEntry();
        --m_liveCount;
    }
    // A new object of a loaded class built by "<init>" "(I)V" with the argument,
    // else "(V)V"; 0 when the class is not loaded or has no such constructor.
    // Failures of the constructor pass to the caller.
    [[nodiscard]] std::int32_t newObject(NameAtom className, bool withArgument, std::int32_t argument);
    std::int32_t newString(const TWString& text);
    std::int32_t newStringOfLength(std::int32_t length);
    // The same, with the new string's character storage (length + 1 zeroed bytes),
    // which stays where it is while the string lives.
    std::int32_t newStringOfLength(std::int32_t length, std::uint8_t*& chars);
    // Zeroed elements; a type code outside 4, 5, 6, 7, 10, 11 gives an array with
    // no class and no element storage. A negative or too large count throws.
    std::int32_t newArray(std::int32_t count, int type);
    std::int32_t newObjectArray(std::int32_t count, NameAtom elementClass);
    std::int32_t newMultiArray(int dimensions, const std::int32_t* counts, NameAtom descriptor);
    // The capacity of the value stack becomes the least old + k*1024 not below
    // needed + 1024 (at most MaxStack); above MaxStack: "Stack overflow".
    void growStack(std::uint64_t needed);

    // The text of a String object; empty for null or anything else.
    TWString stringText(std::int32_t handle) const { return TWString(stringBytes(handle)); }
    // The same read in place: good while the string lives and no script changes it.
    std::string_view stringBytes(std::int32_t handle) const;
    // The live entry of a handle, or null for 0, a free entry or one outside the table.
    const ObjectEntry* entryOf(std::int32_t handle) const
    {
        const auto h = static_cast<std::uint32_t>(handle);
        return h == 0 || h >= m_objectCapacity || !m_objects[h].data ? nullptr : &m_objects[h];
    }

    // ---- Invocation
    // Runs the first method of that name in the class's table: an instance method
    // on the handle, or a static method for handle 0. The result (wanted): a
    // String's text ("" for null), a float, or the int in slot 0. Failures are
    // reported as script errors and give the empty result.
    // rawResult, when given, receives the result's slot 0 (a reference's handle, 0 for null).
    void executeMethod(IVariant& result, JClass* cls, std::int32_t handle, NameAtom method,
                       const std::vector<std::int32_t>& operands, bool wantResult, std::int32_t* rawResult = nullptr);
    void invoke(IVariant& result, std::int32_t handle, NameAtom method, const std::vector<std::int32_t>& operands,
                std::int32_t flags);
    // Under the lock: arguments converted to slots (bool, integers, strings and atoms
    // as new Strings, float bits, a dictionary as a Dictionary id that names it until
    // the call returns, anything else 0).
    void invokeMethod(IVariant& result, std::int32_t handle, NameAtom method, const VArray& args,
                      std::int32_t flags) override;
    void invokeWithString(IVariant& result, std::int32_t handle, NameAtom method, const TWString* text,
                          std::int32_t value, std::int32_t flags);
    // Under the lock: the scene's script object gets the call while running, then
    // the collection (or the reset, when the call stopped the interpreter).
    void invokeForEvent(IVariant& result, NameAtom method, std::int32_t argument, ISceneGraph* scene,
                        const TWString* text);
    // Under the lock: writes a field of the object's class or super classes.
    void setField(std::int32_t handle, NameAtom field, const IVariant& value) override;
    // Under the lock: the object's class has an instance method of that name.
    bool hasMethod(std::int32_t handle, NameAtom method) override;
    // Names of the fields of the object's class and super classes whose flags are
    // exactly 0x4001 (0x4021 for the second kind).
    void collectExterns(std::int32_t handle, std::vector<NameAtom>& names, bool secondKind);

    // ---- Scene scripts (under the lock)
    [[nodiscard]] std::int32_t createClassRef(NameAtom className, bool withArgument, std::int32_t argument,
                                              const ClassVersionList& versions);
    void releaseClassRef(std::int32_t handle) override;
    void registerSceneGraphObject(std::int32_t handle, NameAtom graphKey);
    // "onSceneLoaded" to each object registered for the key, once.
    void broadcastOnSceneLoaded(NameAtom graphKey, std::int32_t argument) override;
    // Frees what scripts can no longer reach (mark and sweep; finalizers first);
    // does nothing while a script runs or when nothing was allocated since the
    // last collection. No lock of its own.
    void collectGarbage();
    // Removes the classes that no live object, core class or class in use needs;
    // they load again from their files when next asked for. Between invocations
    // only. The number of classes removed.
    std::size_t dropUnusedClasses();

    // ---- Errors
    // Counts, logs the message with the call stack (category "Script", level 3) and
    // shows it to a developer user through the runtime. Frames of invocations still
    // running stay; the failed invocation drops its own.
    void reportScriptError(const TWString& message);
    // Script errors reported in this process.
    static std::uint64_t errorCount();

    // ---- IOvoInterpreter
    bool isUsable() const override { return !m_stopped; }
    std::int32_t createClassRef(NameAtom className, std::int32_t argument, ISceneFile* graph,
                                const std::vector<KeyAssetClass>& classes) override;
    void getExterns(std::int32_t handle, std::vector<TWString>& names, bool flag) override;

    // ---- State for natives and tests
    Mutex& lock() { return m_lock; }
    JClassLoader& loader() { return m_loader; }
    NativeInterface& natives() { return *m_natives; }
    ObjectEntry** objectTable() { return &m_objects; }
    std::uint32_t objectCapacity() const { return m_objectCapacity; }
    std::int32_t* stack() { return m_stack.get(); }
    std::uint32_t stackCapacity() const { return m_stackCapacity; }
    std::uint32_t frameDepth() const { return m_depth; }
    const ScriptFrame* frames() const { return m_frames.get(); }
    bool allocationFlag() const { return m_allocated; }
    const std::vector<std::int32_t>& pinnedHandles() const { return m_pinned; }
    std::uint32_t liveObjects() const { return m_liveCount; }
    // Fewer handles than MaxHandles (tests of the limit, embedders).
    void setHandleLimit(std::uint32_t limit) { m_handleLimit = limit; }

    // Runs until the frame at index entry returns; its result is left in its local
    // slots 0 and 1. The result type code. (The loop: Execute.cpp.)
    int run(std::uint32_t entry);

private:
    struct Registration {
        std::int32_t handle;
        NameAtom key;
    };

    // Pushes a frame for the method with the handle (instance methods) and the
    // operands in its first locals above the current frame, runs it and removes it.
    // The result type; the result stays in the stack at *resultIndex.
    int runEntry(JMethod& method, std::int32_t handle, const std::vector<std::int32_t>& operands,
                 std::uint32_t& resultIndex);
    ScriptFrame& pushFrame(JMethod& method, std::uint32_t localsIndex, std::uint32_t stackIndex)
    {
        if (m_depth >= MaxFrames) [[unlikely]]
            fail("Stack overflow");
        ScriptFrame& f = m_frames[m_depth++];
        f.cls = method.m_class;
        f.method = &method;
        f.code = method.m_code.get();
        f.pool = method.m_class->m_constants.data();
        f.localsIndex = localsIndex;
        f.stackIndex = stackIndex;
        f.pc = 0;
        return f;
    }
    // The checks of entering a method with given argument slots from outside
    // (slots, stack room, nesting, frames); where its locals would begin.
    std::uint32_t enterRoom(const JMethod& method, std::size_t given);
    // newObject with the class found.
    std::int32_t newObjectOf(JClass& cls, bool withArgument, std::int32_t argument);
    // The constructor only calls a super constructor that has no code or only
    // returns: running the two changes nothing (JMethod::m_emptyChain).
    bool emptyConstructor(JMethod& method) const
    {
        return method.m_emptyChain >= 0 ? method.m_emptyChain != 0 : findEmptyConstructor(method);
    }
    bool findEmptyConstructor(JMethod& method) const;
    // The String class (null before it is loaded), and whether a String is made
    // without running code: an empty constructor and the two slots.
    JClass* stringClass();
    bool plainString(JClass* cls);
    // A String object of such a class with its slots zeroed, at a new handle.
    JObject* newPlainString(JClass& cls, std::uint32_t& handle);
    // What ldc of a string constant of owner's pushes: a new String each time, its
    // char array shared with the others that constant made (see m_sharedChars).
    std::int32_t constantString(JClass& owner, JConstant& constant);
    void ensureStack(std::uint64_t needed);
    JClass* arrayClass(int type);
    void finalizeAll();
    void deleteAllObjects();
    void discardFrames(std::uint32_t depth);
    void afterUnitOfWork();

    // Thrown through the loop and the entry runs when a native stopped the
    // interpreter: the invocations it was inside end quietly with no result.
    struct Stopped { };

    // The loop's checked lookups (Execute.cpp).
    JObject* objectAt(std::int32_t handle) const;
    JArray* arrayAt(std::int32_t handle) const;
    [[gnu::always_inline]] void setEntry(std::uint32_t handle, JClass* cls, JObject* data)
    {
        TW_ASSERT(handle != 0 && handle < m_objectCapacity);
        ObjectEntry& e = m_objects[handle];
        if (!e.data && data)
            ++m_liveCount;
        e.cls = cls;
        e.data = data;
        m_storageClasses[handle] = data ? JObjectPool::sizeClassOf(*data) : 0;
    }
    // allocHandle when the next entry is taken: the first free one after it, else
    // from 1, else a grown table.
    std::uint32_t allocHandleAfterSearch();

    // The loop's helpers for its failures (out of line).
    [[noreturn]] void fail(const char* message) const;
    [[noreturn]] void badHandle(std::int32_t handle, const char* wanted) const;
    [[noreturn]] void methodNotResolved(const JMethodConst& ref, const char* receiver) const;
    std::int32_t resolveAgain(JMethodConst& ref) const;
    TWString nativeFailureText(const JMethodConst& ref, const JMethod& method) const;
    std::int32_t* callNative(JMethod& method, JMethodConst& ref, std::int32_t* args, ScriptFrame*& frame);
    // For a method that only returns a field of its first argument: that field's value
    // left in args as the method's frame would leave it; false (nothing done) for
    // other methods and wherever the frame would fail or need more stack.
    bool readsGetter(JMethod& method, std::int32_t* args);
    // Sets the method's getter fields (JMethod::m_getterWidth); whether it is one.
    bool findGetter(JMethod& method) const;

    Mutex m_lock;
    std::unique_ptr<NativeInterface> m_natives;
    bool m_stopped = true;
    // Moves on at every stop: a native that stops the interpreter ends the runs it is inside.
    std::uint64_t m_stopEpoch = 0;
    bool m_allocated = false;

    // Storage of freed small objects for the next ones.
    JObjectPool m_pool;
    ObjectEntry* m_objects = nullptr;
    std::uint32_t m_objectCapacity = 0;
    // Entries allocated behind m_objects (zeroed beyond the capacity).
    std::uint32_t m_objectStorage = 0;
    // Per entry, the size class of its data's storage (JObjectPool::sizeClassOf), so
    // that the collector frees storage without reading it.
    std::unique_ptr<std::uint8_t[]> m_storageClasses;
    std::uint32_t m_nextFree = 1;
    std::uint32_t m_liveCount = 0;
    std::uint32_t m_handleLimit = MaxHandles;

    // Reserved at its largest and never moved; the capacity grows logically.
    std::unique_ptr<std::int32_t[]> m_stack;
    std::uint32_t m_stackCapacity = 0;
    std::unique_ptr<ScriptFrame[]> m_frames;
    std::uint32_t m_depth = 0;
    std::uint32_t m_nestedRuns = 0;

    JClassLoader m_loader;
    JClass* m_arrayClasses[12] = {};
    std::vector<Registration> m_registrations;
    std::vector<std::int32_t> m_pinned;
    // The collector's marks, work list and garbage, kept between collections: a
    // table-sized allocation at every collection makes the C library merge and
    // give back what scripts will ask for again at once.
    std::vector<std::uint8_t> m_marks;
    std::vector<std::uint32_t> m_markPending;
    std::vector<std::pair<std::uint32_t, JObject*>> m_garbage;

    static std::atomic<std::uint64_t> s_errorCount;
};

} // namespace TW
