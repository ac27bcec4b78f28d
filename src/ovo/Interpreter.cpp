/*
 * Keeps the script machine's object table, value stack and frames, and is the way in for host code
 * that creates script objects, sets their fields and calls their methods. Objects are named by
 * handles, indexes into m_objects where 0 is the null reference; any allocation may move that
 * table, so entries are looked up again afterwards while object pointers stay good. A call goes
 * from invoke through executeMethod, which picks the method and reports errors, to runEntry, which
 * lays out the operands and runs the code. stop() only sets a flag and raises m_stopEpoch; the
 * tables are torn down later, by reset() or the destructor. Garbage is collected between calls, in
 * afterUnitOfWork and releaseClassRef.
 */
#include "ovo/Interpreter.h"

#include "foundation/AppLog.h"
#include "foundation/Assert.h"
#include "foundation/IException.h"
#include "ovo/CodeFixup.h"
#include "ovo/CodeVerifier.h"
#include "ovo/NativeInterface.h"
#include "ovo/Opcodes.h"
#include "ovo/OvoError.h"
#include "ovo/ScriptAtoms.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstring>

namespace TW {

// Shared by all interpreters and read by errorCount() without taking a lock, hence atomic.
std::atomic<std::uint64_t> Interpreter::s_errorCount{0};

namespace {

// Interns the text on the first call and keeps the atom in the caller's cache. The result refers
// to that cache, so callers pass a static.
const NameAtom& atomOf(const char* text, NameAtom& cache)
{
    if (cache.isNull())
        cache = NameAtomTable::intern(text);
    return cache;
}

NameAtom finalizeName()
{
    static NameAtom a;
    return atomOf("finalize", a);
}

} // namespace

// The stack gets its full MaxStack slots here, and m_stackCapacity is only the part in use so far.
// Growing the stack therefore never moves it, and a raw slot pointer into it stays good.
Interpreter::Interpreter()
    : m_natives(std::make_unique<NativeInterface>(*this)), m_stack(new std::int32_t[MaxStack]),
      m_stackCapacity(InitialStack), m_frames(new ScriptFrame[MaxFrames])
{
    // Value-initialised, so that every entry starts with null data, which is what marks it free.
    // m_objectCapacity counts the entries in use by the table, m_objectStorage those allocated;
    // they part once the table grows.
    m_objects = new ObjectEntry[InitialHandles]();
    m_storageClasses.reset(new std::uint8_t[InitialHandles]());
    m_objectCapacity = InitialHandles;
    m_objectStorage = InitialHandles;
    // Handle 0 makes executeMethod choose a static method. It also catches what the initializer
    // throws, so a failing one is reported and does not throw through the loader.
    m_loader.setInitializer([this](JClass& cls) {
        IVariant ignored;
        static NameAtom clinit;
        executeMethod(ignored, &cls, 0, atomOf("<clinit>", clinit), {}, false);
    });
    m_loader.setCodeCheck([](JClass& cls, JMethod& method) { verifyMethod(cls, method); });
}

// The order matters: finalizers need the objects and their classes, and deleteAllObjects still
// walks the loaded classes to clear their constants. So the loader is emptied last.
Interpreter::~Interpreter()
{
    MutexLock lock(m_lock);
    stop();
    finalizeAll();
    deleteAllObjects();
    delete[] m_objects;
    m_objects = nullptr;
    m_depth = 0;
    m_loader.clear();
}

// ---- Lifecycle

void Interpreter::start(ISceneRuntime* runtime)
{
    MutexLock lock(m_lock);
    scriptAtoms(); // the natives compare by these from their first call on
    m_natives->setRuntime(runtime);
    // m_stopEpoch is left as it is: a run begun before the stop still finds the epoch changed and
    // ends, even though the flag is down again.
    m_stopped = false;
}

// Frees nothing. The flag keeps new events out and turns the next afterUnitOfWork into a reset;
// the raised epoch tells the runs already going that they are over.
void Interpreter::stop()
{
    m_stopped = true;
    ++m_stopEpoch;
}

// Finalizers and the scene graphs' release come first, while handles still name their objects. The
// machine is left stopped, and invokeForEvent does nothing until start() is called.
void Interpreter::reset()
{
    MutexLock lock(m_lock);
    finalizeAll();
    for (FileBase* file : FileBase::registeredFiles())
        if (auto* graph = dynamic_cast<ISceneGraph*>(file))
            graph->releaseScriptClass();
    // A run still on the machine stack now ends with Stopped in runEntry, instead of handing out a
    // result from tables that are emptied below.
    stop();
    deleteAllObjects();
    m_natives->handles().clear();
    // These fields hold handles of objects just deleted. Handles are given out again from 1, so a
    // stale one would name an unrelated object.
    m_loader.forEachClass([](JClass& cls) {
        for (const JField& f : cls.m_fields)
            if (f.isStatic() && f.m_type == JType::Reference && static_cast<std::uint32_t>(f.m_slot) < cls.slotCount())
                cls.slots()[f.m_slot] = 0;
    });
    m_pinned.clear();
    m_registrations.clear();
    // Entry 0 is never given out, since 0 is the null reference.
    m_nextFree = 1;
    m_depth = 0;
    // The cache points at classes the loader owns, so it is emptied before they go.
    std::fill(std::begin(m_arrayClasses), std::end(m_arrayClasses), nullptr);
    m_loader.clear();
}

// Goes by index and reads m_objectCapacity at each step, because a finalizer may allocate and move
// or grow the table. An object that the finalizer of handle 5 makes at handle 9 gets its own
// finalizer called in the same pass; one made at handle 3 does not. Errors are caught in
// executeMethod, so one failing finalizer does not keep the others from running.
void Interpreter::finalizeAll()
{
    for (std::uint32_t h = 1; h < m_objectCapacity; ++h) {
        const ObjectEntry& e = m_objects[h];
        if (e.data && e.cls && (e.cls->m_flags & ClassFlag::HasFinalizer)) {
            IVariant ignored;
            invoke(ignored, static_cast<std::int32_t>(h), finalizeName(), {}, 0);
        }
    }
}

// Frees the objects but leaves m_nextFree, the pins and the registrations alone; reset() clears
// those itself.
void Interpreter::deleteAllObjects()
{
    for (std::uint32_t h = 0; h < m_objectCapacity; ++h) {
        JObject::destroy(m_objects[h].data);
        m_objects[h] = ObjectEntry();
    }
    m_liveCount = 0;
    // No constant's char array is left to share.
    m_loader.forEachClass([](JClass& cls) {
        // m_sharedChars is a handle. Left set, it would make constantString give a new String
        // whatever object gets that handle later.
        for (JConstant* c : cls.m_sharingConstants)
            c->m_sharedChars = 0;
        cls.m_sharingConstants.clear();
    });
}

// ---- Objects

std::uint32_t Interpreter::allocHandleAfterSearch()
{
    // Gives a free handle, growing the table if there is none. Entry 0 is never used, so a table
    // of 512 entries is full with 511 live objects: 511 + 1 < 512 is false and the search is
    // skipped.
    std::uint32_t found = 0;
    // With every entry taken there is nothing to look for. The first free entry from
    // m_nextFree on, else from 1.
    if (m_liveCount + 1 < m_objectCapacity) {
        const ObjectEntry* const objects = m_objects;
        const std::uint32_t capacity = m_objectCapacity;
        // m_nextFree equals the capacity after the last entry was given out, so it has to wrap to
        // 1 here. With capacity 8 and a start at 6, the search looks at 6, 7, 1, 2 and so on, and
        // gives up when it is back at 6.
        std::uint32_t i = m_nextFree < capacity ? m_nextFree : 1;
        const std::uint32_t stop = i;
        while (objects[i].data) {
            if (++i == capacity)
                i = 1;
            if (i == stop)
                break;
        }
        if (!objects[i].data)
            found = i;
    }
    if (!found) {
        // The first test keeps the unsigned subtraction in the second from wrapping around when
        // the table is already at its limit.
        if (m_objectCapacity >= m_handleLimit || m_handleLimit - m_objectCapacity < HandleBlock)
            fail("Out of handles");
        const std::uint32_t capacity = m_objectCapacity + HandleBlock;
        // The table grows by 512 entries; its storage grows geometrically, so that a
        // script making millions of objects does not copy the table each time.
        if (capacity > m_objectStorage) {
            // Doubles, but not past the limit, and holds at least the new block. With storage 1024
            // and a needed capacity of 1536 this gives 2048 if the limit allows, so the next block
            // of 512 fits without a copy.
            const std::uint32_t storage = std::max(capacity, std::min(m_objectStorage * 2, m_handleLimit));
            auto* grown = new ObjectEntry[storage]();
            std::copy(m_objects, m_objects + m_objectCapacity, grown);
            // From here on every ObjectEntry pointer or reference taken before the call is dead.
            // The objects themselves do not move, so a JObject pointer survives.
            delete[] m_objects;
            m_objects = grown;
            std::unique_ptr<std::uint8_t[]> classes(new std::uint8_t[storage]());
            std::copy(m_storageClasses.get(), m_storageClasses.get() + m_objectCapacity, classes.get());
            m_storageClasses = std::move(classes);
            m_objectStorage = storage;
        }
        // The first entry of the new block. The entry counts as taken only once its data is set,
        // which the callers do right after allocating.
        found = m_objectCapacity;
        m_objectCapacity = capacity;
    }
    m_nextFree = found + 1;
    // collectGarbage returns at once while this is false, so a call that made no objects costs no
    // marking.
    m_allocated = true;
    return found;
}

// An unknown class gives 0, the null reference, and no exception.
std::int32_t Interpreter::newObject(NameAtom className, bool withArgument, std::int32_t argument)
{
    JClass* cls = m_loader.find(className);
    return cls ? newObjectOf(*cls, withArgument, argument) : 0;
}

// Gives 0 when the class lacks the wanted constructor, and throws when the constructor fails. The
// handle is taken before the object is made: running out of handles then leaves no object without
// an entry.
std::int32_t Interpreter::newObjectOf(JClass& cls, bool withArgument, std::int32_t argument)
{
    JMethod* constructor = cls.constructor(withArgument);
    if (!constructor)
        return 0;
    const std::uint32_t h = allocHandle();
    setEntry(h, &cls, JObject::make(cls.m_instanceSlots, &m_pool));
    if (!withArgument && emptyConstructor(*constructor)) {
        // Running it would push its frames and drop them again: the same checks
        // (enterRoom's, and those of the frame it calls), no run.
        const std::uint32_t base = m_depth ? m_frames[m_depth - 1].stackIndex : 0;
        ensureStack(std::uint64_t{base} + constructor->m_emptyRoom);
        // Fails just where a real run would. A chain of two frames entered at depth MaxFrames - 1
        // gives MaxFrames + 1 and is refused, because its second frame would not fit.
        if (m_nestedRuns >= MaxNestedRuns || m_depth + constructor->m_emptyFrames > MaxFrames)
            fail("Stack overflow");
        return static_cast<std::int32_t>(h);
    }
    std::vector<std::int32_t> operands;
    if (withArgument)
        operands.push_back(argument);
    std::uint32_t at = 0;
    // No root names the new object yet. It outlives the constructor because collectGarbage does
    // nothing while a frame is up.
    runEntry(*constructor, static_cast<std::int32_t>(h), operands, at);
    return static_cast<std::int32_t>(h);
}

// Recognises a constructor whose whole work is one call that does nothing, so that newObjectOf and
// newPlainString can skip running it. The answer goes into m_emptyChain, and on success the room
// and frames a run would have taken go beside it for the limit checks.
bool Interpreter::findEmptyConstructor(JMethod& method) const
{
    // The early returns below leave this 0, meaning no; only a call that is not linked yet sets
    // -1.
    method.m_emptyChain = 0;
    // aload_0; invokespecial <a resolved method taking only the receiver>; return
    if (method.m_codeLength != 5 || !method.m_invalid.empty() || method.isStatic() || method.m_maxStack < 1 ||
        method.m_maxLocals < 1)
        return false;
    // Five bytes: aload_0 at 0, invokespecial at 1 with its two-byte constant index at 2 and 3,
    // return at 4.
    const std::uint8_t* code = method.m_code.get();
    const std::size_t index = codeU16(code + 2);
    const auto& pool = method.m_class->m_constants;
    if (code[0] != Op::aload_0 || code[1] != Op::invokespecial || code[4] != Op::return_ || index >= pool.size() ||
        !pool[index] || pool[index]->m_tag != ConstTag::Method)
        return false;
    const auto* ref = static_cast<const JMethodConst*>(pool[index].get());
    if (ref->m_index < 0 || !ref->m_class ||
        static_cast<std::size_t>(ref->m_index) >= ref->m_class->m_methodTable.size()) {
        // Not linked yet: asked again next time.
        method.m_emptyChain = -1;
        return false;
    }
    const JMethod* callee = ref->m_class->m_methodTable[static_cast<std::size_t>(ref->m_index)];
    // The callee has no code (and no frame of its own under invokespecial), or only returns.
    if (!callee || callee->m_argSlots != 1 || ref->m_descriptorSlots != 0 || ref->m_resultSlots != 0 ||
        !callee->m_invalid.empty() ||
        !(callee->m_codeLength == 0 || (callee->m_codeLength == 1 && callee->m_code[0] == Op::return_)))
        return false;
    // enterRoom's room for the constructor with its receiver, and the callee's frame
    // above the constructor's locals.
    std::uint64_t room = std::max<std::uint64_t>({method.m_maxLocals, 1, 2}) + method.m_maxStack;
    // The larger of the two needs counts. With m_maxLocals 1 and m_maxStack 1 the constructor
    // needs max(1, 1, 2) + 1 = 3 slots; a callee with 3 locals and a stack of 2 needs 1 + 3 + 2 =
    // 6, so the room is 6.
    if (callee->m_codeLength != 0)
        room =
            std::max<std::uint64_t>(room, std::uint64_t{method.m_maxLocals} + callee->m_maxLocals + callee->m_maxStack);
    method.m_emptyRoom = static_cast<std::uint32_t>(room);
    method.m_emptyFrames = callee->m_codeLength != 0 ? 2 : 1;
    method.m_emptyChain = 1;
    return true;
}

// Checks stack, frame and nesting limits before anything is written, and returns where the new
// frame's locals begin: the top frame's stackIndex, or 0 with no frame. The given count includes
// the receiver.
std::uint32_t Interpreter::enterRoom(const JMethod& method, std::size_t given)
{
    const std::uint32_t base = m_depth ? m_frames[m_depth - 1].stackIndex : 0;
    if (given > JClassLoader::MaxSlots)
        fail("Too many arguments");
    // Operands may outnumber the declared locals, and runEntry writes them all. At base 10, with 1
    // local, 4 given and a stack of 3, the room must reach 10 + 4 + 3 = 17.
    const std::uint64_t locals = std::max<std::uint64_t>({method.m_maxLocals, given, 2});
    ensureStack(base + locals + method.m_maxStack);
    if (m_nestedRuns >= MaxNestedRuns || m_depth >= MaxFrames)
        fail("Stack overflow");
    return base;
}

// Copies the bytes into a new String. INT32_MAX itself is refused too, so the length plus one
// still fits an int32.
std::int32_t Interpreter::newString(const TWString& text)
{
    if (text.size() >= static_cast<std::size_t>(INT32_MAX))
        fail("String too long");
    std::uint8_t* chars = nullptr;
    const std::int32_t h = newStringOfLength(static_cast<std::int32_t>(text.size()), chars);
    if (!text.empty())
        std::memcpy(chars, text.data(), text.size());
    return h;
}

std::int32_t Interpreter::newStringOfLength(std::int32_t length)
{
    std::uint8_t* chars = nullptr;
    return newStringOfLength(length, chars);
}

// Null when the String class is not loaded; callers check for that.
JClass* Interpreter::stringClass()
{
    static NameAtom stringName;
    JClass* cls = m_loader.stringClass();
    return cls ? cls : m_loader.find(atomOf("ovo.lang.String", stringName));
}

// Tells whether Strings can be made without running script code: the class has the two slots,
// characters in 0 and length in 1, and an empty constructor. A null class is allowed and gives
// false.
bool Interpreter::plainString(JClass* cls)
{
    JMethod* constructor = cls ? cls->constructor(false) : nullptr;
    return constructor && cls->m_instanceSlots >= 2 && emptyConstructor(*constructor);
}

// Call only after plainString(&cls) gave true: the constructor is used without a null check, and
// its m_emptyRoom and m_emptyFrames must have been worked out. The caller still has to fill slots
// 0 and 1.
JObject* Interpreter::newPlainString(JClass& cls, std::uint32_t& handle)
{
    // What newObjectOf does with an empty constructor, in one go: scripts make strings
    // by the hundred thousand. The checks running it would make come first.
    const JMethod& constructor = *cls.constructor(false);
    const std::uint32_t base = m_depth ? m_frames[m_depth - 1].stackIndex : 0;
    ensureStack(std::uint64_t{base} + constructor.m_emptyRoom);
    if (m_nestedRuns >= MaxNestedRuns || m_depth + constructor.m_emptyFrames > MaxFrames)
        fail("Stack overflow");
    handle = allocHandle();
    JObject* string = JObject::make(cls.m_instanceSlots, &m_pool);
    setEntry(handle, &cls, string);
    return string;
}

// Makes a String and its char array of length + 1, and hands out the array's bytes for the caller
// to fill. The short way serves a plain String class; other cases go through the constructor and
// check each step.
std::int32_t Interpreter::newStringOfLength(std::int32_t length, std::uint8_t*& chars)
{
    JClass* cls = stringClass();
    JClass* charArray = m_arrayClasses[JType::Char] ? m_arrayClasses[JType::Char] : arrayClass(JType::Char);
    if (plainString(cls) && charArray && length >= 0 && std::uint64_t(length) + 1 <= JArray::MaxBytes) {
        std::uint32_t h = 0;
        JObject* string = newPlainString(*cls, h);
        // This may move the table, which does no harm: string points at the object itself, not at
        // its entry.
        const std::uint32_t a = allocHandle();
        JArray* array = JArray::make(static_cast<std::uint32_t>(length) + 1, JType::Char, &m_pool);
        setEntry(a, charArray, array);
        string->slots()[0] = static_cast<std::int32_t>(a);
        string->slots()[1] = length;
        chars = array->bytes();
        return static_cast<std::int32_t>(h);
    }
    const std::int32_t h = cls ? newObjectOf(*cls, false, 0) : 0;
    if (!h)
        fail("String class not loaded");
    // INT32_MAX is not incremented, as that would overflow. A length of -1 makes an array of 0
    // here and is then refused below, because 0 is less than -1 taken as unsigned; a lower length
    // already fails in newArray.
    const std::int32_t array = newArray(length < INT32_MAX ? length + 1 : length, JType::Char);
    // The array may have moved the table: look the string up again.
    JObject* string = m_objects[static_cast<std::uint32_t>(h)].data;
    if (string->slotCount() < 2)
        fail("String class without its two slots");
    string->slots()[0] = array;
    string->slots()[1] = length;
    const auto* characters = static_cast<JArray*>(m_objects[static_cast<std::uint32_t>(array)].data);
    // The element size is checked because newArray falls back to type 0 when the char array class
    // cannot be loaded.
    if (characters->elementSize() != 1 || characters->length() < static_cast<std::uint32_t>(length))
        fail("String without room for its characters");
    chars = characters->bytes();
    return h;
}

// Gives a new String object at each call, but with one char array for all those of a constant. For
// "abc" the first call might make String 7 with array 8 and remember 8; the next makes just one
// object, with 8 and 3 in its slots.
std::int32_t Interpreter::constantString(JClass& owner, JConstant& constant)
{
    JClass* cls = stringClass();
    const bool plain = plainString(cls);
    if (plain && constant.m_sharedChars != 0) {
        std::uint32_t h = 0;
        JObject* string = newPlainString(*cls, h);
        string->slots()[0] = static_cast<std::int32_t>(constant.m_sharedChars);
        string->slots()[1] = static_cast<std::int32_t>(constant.m_text->size());
        return static_cast<std::int32_t>(h);
    }
    const std::int32_t h = newString(*constant.m_text);
    // Made without running code: the array is the String's alone, and is shared from
    // here on.
    if (plain) {
        constant.m_sharedChars = static_cast<std::uint32_t>(m_objects[static_cast<std::uint32_t>(h)].data->slots()[0]);
        // Through this list collectGarbage and deleteAllObjects find the constant and set its
        // m_sharedChars to 0 when the array goes. It is entered once, since a constant with shared
        // characters returns above.
        owner.m_sharingConstants.push_back(&constant);
    }
    return h;
}

// Gives the cached class of arrays of a primitive type, loading it on first use. Types 0 to 3 and
// 8 have no name here and give null, as does a type out of range. A failed load leaves the cache
// null, so the next call tries again.
JClass* Interpreter::arrayClass(int type)
{
    static const char* const names[12] = {nullptr, nullptr, nullptr, nullptr, "[Z", "[C",
                                          "[F",    "[D",    nullptr, "[S",    "[I", "[J"};
    if (type < 0 || type >= 12 || !names[type])
        return nullptr;
    if (!m_arrayClasses[type])
        m_arrayClasses[type] = m_loader.LoadClassFile(NameAtomTable::intern(names[type]), {});
    return m_arrayClasses[type];
}

std::int32_t Interpreter::newArray(std::int32_t count, int type)
{
    if (count < 0)
        fail("Negative array size");
    // Multiplied in 64 bits: 2^30 elements of 8 bytes are 2^33, which would wrap to 0 in 32 bits
    // and pass.
    if (static_cast<std::uint64_t>(count) * JType::elementSize(type) > JArray::MaxBytes)
        fail("Array too large");
    JClass* cls = type >= 0 && type < 12 && m_arrayClasses[type] ? m_arrayClasses[type] : arrayClass(type);
    const std::uint32_t h = allocHandle();
    setEntry(h, cls, JArray::make(static_cast<std::uint32_t>(count), cls ? type : 0, &m_pool));
    return static_cast<std::int32_t>(h);
}

std::int32_t Interpreter::newObjectArray(std::int32_t count, NameAtom elementClass)
{
    if (count < 0)
        fail("Negative array size");
    if (static_cast<std::uint64_t>(count) * 4 > JArray::MaxBytes)
        fail("Array too large");
    // An array element just gets one more bracket, a class is wrapped: "[I" becomes "[[I", and
    // "ovo.lang.String" becomes "[Lovo.lang.String;".
    const std::string_view element = elementClass.view();
    const TWString name =
        !element.empty() && element[0] == '[' ? "[" + TWString(element) : "[L" + TWString(element) + ";";
    JClass* cls = m_loader.LoadClassFile(NameAtomTable::intern(name), {});
    const std::uint32_t h = allocHandle();
    setEntry(h, cls, JArray::make(static_cast<std::uint32_t>(count), JType::Reference, &m_pool));
    return static_cast<std::int32_t>(h);
}

// Builds nested arrays from the outside in; counts must hold at least one entry per dimension. For
// "[[I" with counts 2 and 3 it makes an outer array of 2 references, then calls itself twice with
// "[I" and count 3, which ends in newArray with type Int.
std::int32_t Interpreter::newMultiArray(int dimensions, const std::int32_t* counts, NameAtom descriptor)
{
    const std::string_view d = descriptor.view();
    if (dimensions <= 1) {
        int type = JType::Reference;
        const char c = d.size() > 1 ? d[1] : '\0';
        if (c == 'I' || descriptor == m_loader.integerName())
            type = JType::Int;
        else if (c == 'Z' || descriptor == m_loader.booleanName())
            type = JType::Boolean;
        else if (c == 'C' || descriptor == m_loader.characterName())
            type = JType::Char;
        else if (c == 'F' || descriptor == m_loader.floatName())
            type = JType::Float;
        else if (c == 'S')
            type = JType::Short;
        if (type == JType::Reference)
            return newObjectArray(counts[0], NameAtomTable::intern(d.size() > 1 ? d.substr(1) : d));
        return newArray(counts[0], type);
    }
    const NameAtom inner = NameAtomTable::intern(d.empty() ? d : d.substr(1));
    const std::int32_t outer = newObjectArray(counts[0], inner);
    for (std::int32_t i = 0; i < counts[0]; ++i) {
        const std::int32_t element = newMultiArray(dimensions - 1, counts + 1, inner);
        // The outer array is looked up by handle each time round, after the inner one is made,
        // because making it may have moved the table.
        static_cast<JArray*>(m_objects[static_cast<std::uint32_t>(outer)].data)->slots()[i] = element;
    }
    return outer;
}

// Raises the limit only, as the memory is there from the start. It goes up in blocks until at
// least one block is spare, capped at MaxStack: with blocks of 100, a capacity of 200 and a need
// of 250, it stops at 400.
void Interpreter::growStack(std::uint64_t needed)
{
    if (needed > MaxStack)
        fail("Stack overflow");
    std::uint64_t capacity = m_stackCapacity;
    do
        capacity += StackBlock;
    while (capacity < needed + StackBlock);
    m_stackCapacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, MaxStack));
}

void Interpreter::ensureStack(std::uint64_t needed)
{
    if (needed > m_stackCapacity)
        growStack(needed);
}

// A view into the object's own memory, good only while the char array lives. It goes by shape, not
// class: two slots, the first naming an array of one-byte elements. Anything else gives an empty
// view.
std::string_view Interpreter::stringBytes(std::int32_t handle) const
{
    const ObjectEntry* e = entryOf(handle);
    if (!e || e->data->isArray() || e->data->slotCount() < 2)
        return {};
    const ObjectEntry* chars = entryOf(e->data->slots()[0]);
    if (!chars || !chars->data->isArray())
        return {};
    const auto* array = static_cast<const JArray*>(chars->data);
    const std::int32_t length = e->data->slots()[1];
    if (length <= 0 || array->elementSize() != 1)
        return {};
    // The length slot is script data and may exceed the array: a length of 10 over an array of 4
    // gives 4 bytes.
    const auto n = std::min<std::uint32_t>(static_cast<std::uint32_t>(length), array->length());
    return {reinterpret_cast<const char*>(array->bytes()), n};
}

// ---- Invocation

int Interpreter::runEntry(JMethod& method, std::int32_t handle, const std::vector<std::int32_t>& operands,
                          std::uint32_t& resultIndex)
{
    // Runs one method from outside the script: checks it, copies receiver and operands into the
    // stack as its first locals, pushes its frame and runs until that frame is done. Exceptions
    // pass to the caller, which must discard the frames left behind. resultIndex is set only when
    // the code has run.
    if (!method.m_invalid.empty())
        throw IException(OvoError::ScriptFailure, method.m_invalid);
    // Natives and methods without code are not entered from outside.
    if (method.m_codeLength == 0)
        return ResultType::None;
    const std::uint32_t entry = m_depth;
    const bool instance = !method.isStatic();
    // Has to come before the writes below, which go through a raw pointer with no checks of their
    // own.
    const std::uint32_t base = enterRoom(method, operands.size() + (instance ? 1 : 0));
    std::int32_t* slots = m_stack.get() + base;
    if (instance)
        *slots++ = handle;
    for (std::int32_t v : operands)
        *slots++ = v;
    pushFrame(method, base, base + method.m_maxLocals);
    // Compared after the run. The m_stopped flag would not do: a stop followed by a start during
    // the run leaves it false, while the epoch has still changed.
    const std::uint64_t epoch = m_stopEpoch;
    // Lowers the count again even when run() throws. Without that, each failed script would use up
    // one of the MaxNestedRuns for good.
    struct Nesting {
        std::uint32_t& runs;
        explicit Nesting(std::uint32_t& r) : runs(++r) { }
        ~Nesting() { --runs; }
    } nesting(m_nestedRuns);
    const int type = run(entry);
    if (m_stopEpoch != epoch)
        throw Stopped{};
    // The result lies where the first local was. Dropping the frame only lowers m_depth, so the
    // slot can be read until something else is pushed.
    resultIndex = base;
    discardFrames(entry);
    return type;
}

// Only ever lowers the depth. A reset during the call has put it to 0, and setting a saved depth
// of 5 again would bring back frames that are gone.
void Interpreter::discardFrames(std::uint32_t depth)
{
    m_depth = std::min(m_depth, depth);
}

// Runs the first method in the class's table with this name, whatever its signature: a static one
// for handle 0, an instance one otherwise. No match leaves the result empty and is no error.
// Script failures are reported here and do not reach the caller.
void Interpreter::executeMethod(IVariant& result, JClass* cls, std::int32_t handle, NameAtom method,
                                const std::vector<std::int32_t>& operands, bool wantResult, std::int32_t* rawResult)
{
    result.clear();
    if (rawResult)
        *rawResult = 0;
    if (!cls)
        return;
    JMethod* target = nullptr;
    for (JMethod* m : cls->m_methodTable)
        if (m->m_name == method && (handle != 0) != m->isStatic()) {
            target = m;
            break;
        }
    if (!target)
        return;
    const std::uint32_t depth = m_depth;
    try {
        std::uint32_t at = 0;
        const int type = runEntry(*target, handle, operands, at);
        if (wantResult) {
            // Read before anything else can use the stack, since the frame that owned this slot is
            // already dropped.
            const std::int32_t slot = m_stack[at];
            if (rawResult && type != ResultType::None)
                *rawResult = slot;
            // A null reference becomes an empty string and a String its text. Any other object
            // leaves result empty, and the caller gets its handle through rawResult alone.
            switch (type) {
            case ResultType::None:
                break;
            case ResultType::Reference:
                if (slot == 0)
                    result = TWString();
                else if (const ObjectEntry* e = entryOf(slot); e && e->cls && e->cls == m_loader.stringClass())
                    result = stringText(slot);
                break;
            case ResultType::Float: {
                float f;
                // The slot holds the float's bit pattern, so the bytes are copied; a cast would
                // convert the integer's value.
                std::memcpy(&f, &slot, sizeof f);
                result = f;
                break;
            }
            default:
                result = static_cast<int>(slot);
                break;
            }
        }
    } catch (const Stopped&) {
    } catch (const IException& e) {
        // Reported before discardFrames, because the call stack in the message is read from the
        // frames still up.
        reportScriptError(e.message());
    } catch (...) {
        reportScriptError("Access Violation");
    }
    discardFrames(depth);
}

// Calls a method on an object by handle, looking it up in the object's own class. A handle without
// a live entry, or an entry without a class, is silently ignored. Takes no lock, so callers such
// as invokeMethod hold it.
void Interpreter::invoke(IVariant& result, std::int32_t handle, NameAtom method,
                         const std::vector<std::int32_t>& operands, std::int32_t flags)
{
    result.clear();
    const ObjectEntry* e = entryOf(handle);
    if (!e || !e->cls)
        return;
    executeMethod(result, e->cls, handle, method, operands, flags & InvokeFlag::WantResult);
}

// Turns host values into one-slot operands and calls the method. The catches here serve mainly the
// conversion, such as a string that cannot be made, as executeMethod handles what the script
// throws. No collection follows: objects made here wait for a later one.
void Interpreter::invokeMethod(IVariant& result, std::int32_t handle, NameAtom method, const VArray& args,
                               std::int32_t flags)
{
    MutexLock lock(m_lock);
    result.clear();
    const std::uint32_t depth = m_depth;
    // A dictionary argument (a thread message's value) is lent to the script as a
    // Dictionary id of a copy, good for this call only.
    struct LentDictionaries {
        NativeHandleTable* table;
        std::vector<std::int32_t> ids;
        ~LentDictionaries()
        {
            // Runs on every way out, exceptions included, so an id the script has kept no longer
            // names a dictionary after the call.
            for (const std::int32_t id : ids)
                table->release(id, NativeHandleTable::Kind::Dictionary);
        }
    } lent{m_natives ? &m_natives->handles() : nullptr, {}};
    try {
        std::vector<std::int32_t> operands;
        operands.reserve(args.size());
        for (const IVariant& a : args) {
            switch (a.type()) {
            case IVariant::TDictionary:
                if (lent.table && a.dictionary()) {
                    lent.ids.push_back(lent.table->addDictionary(
                        CountedPointer<VDictionary>::adopt(new VDictionary(*a.dictionary()))));
                    operands.push_back(lent.ids.back());
                } else {
                    operands.push_back(0);
                }
                break;
            case IVariant::TBool:
                operands.push_back(a.toBool() ? 1 : 0);
                break;
            case IVariant::TChar:
            case IVariant::TShort:
            case IVariant::TInt:
                operands.push_back(a.toInt());
                break;
            case IVariant::TString:
            case IVariant::TAtom:
                operands.push_back(newString(a.toString()));
                break;
            case IVariant::TFloat: {
                const float f = a.toFloat();
                std::int32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                operands.push_back(bits);
                break;
            }
            // An argument of another type still takes its place as 0, so that those after it reach
            // the right parameters.
            default:
                operands.push_back(0);
                break;
            }
        }
        invoke(result, handle, method, operands, flags);
    } catch (const Stopped&) {
        result.clear();
    } catch (const IException& e) {
        reportScriptError("Exception trying to invoke " + method.text() + " " + e.message());
        result.clear();
    } catch (...) {
        reportScriptError("Unknown exception trying to invoke " + method.text());
        result.clear();
    }
    discardFrames(depth);
}

// The text, if there is one, comes before the value, so the method sees either (String, int) or
// just (int). Failing to make the String throws to the caller.
void Interpreter::invokeWithString(IVariant& result, std::int32_t handle, NameAtom method, const TWString* text,
                                   std::int32_t value, std::int32_t flags)
{
    std::vector<std::int32_t> operands;
    if (text)
        operands.push_back(newString(*text));
    operands.push_back(value);
    invoke(result, handle, method, operands, flags);
}

// Carries out a stop that a script or the host asked for during the call. Otherwise it collects,
// which does nothing if a frame is still up.
void Interpreter::afterUnitOfWork()
{
    if (m_stopped)
        reset();
    else
        collectGarbage();
}

// Calls a scene's script object for an event and then cleans up. Without a scene, without a script
// object or on a stopped machine the result is just empty.
void Interpreter::invokeForEvent(IVariant& result, NameAtom method, std::int32_t argument, ISceneGraph* scene,
                                 const TWString* text)
{
    MutexLock lock(m_lock);
    result.clear();
    if (!scene || scene->scriptClass() == 0 || m_stopped)
        return;
    const std::uint32_t depth = m_depth;
    try {
        invokeWithString(result, scene->scriptClass(), method, text, argument, InvokeFlag::WantResult);
    } catch (const Stopped&) {
    } catch (const IException& e) {
        reportScriptError(e.message());
    }
    discardFrames(depth);
    afterUnitOfWork();
}

// Sets a field by name from a host value: an array becomes a String array, any other value for a
// reference field a String. Unknown fields and array objects are ignored. The field and its holder
// belong to the class, so they stay good while strings are made.
void Interpreter::setField(std::int32_t handle, NameAtom field, const IVariant& value)
{
    MutexLock lock(m_lock);
    const ObjectEntry* e = entryOf(handle);
    if (!e || !e->cls || e->data->isArray())
        return;
    const JClass* holder = nullptr;
    const JField* f = e->cls->findFieldAndHolder(field, holder);
    if (!f)
        return;
    try {
        std::int32_t v = 0;
        if (f->m_type == JType::Reference) {
            if (value.type() == IVariant::TArray) {
                const VArray& items = value.toVArray();
                static NameAtom stringName;
                v = newObjectArray(static_cast<std::int32_t>(items.size()), atomOf("ovo.lang.String", stringName));
                for (std::size_t i = 0; i < items.size(); ++i) {
                    const std::int32_t s = newString(items[i].toString());
                    // The String is made first and the array looked up after it, since making the
                    // String may move the table.
                    static_cast<JArray*>(m_objects[static_cast<std::uint32_t>(v)].data)->slots()[i] = s;
                }
            } else {
                v = newString(value.toString());
            }
        } else if (f->m_type == JType::Boolean) {
            v = value.toBool() ? 1 : 0;
        } else {
            v = value.toInt();
        }
        // Making strings may have moved the table.
        JObject* target =
            f->isStatic() ? const_cast<JClass*>(holder) : m_objects[static_cast<std::uint32_t>(handle)].data;
        // A static field lives in the slots of the class that declares it, which may be a super
        // class of the object's; hence the holder as target.
        if (static_cast<std::uint32_t>(f->m_slot) < target->slotCount())
            target->slots()[f->m_slot] = v;
    } catch (const IException& ex) {
        TW_LOG(LogLevel::Error, "Script", "Interpreter", "setField", ex);
    }
}

// Goes by name alone and skips static methods, the same choice executeMethod makes for a nonzero
// handle. True therefore means that invoke will find something to call.
bool Interpreter::hasMethod(std::int32_t handle, NameAtom method)
{
    MutexLock lock(m_lock);
    const ObjectEntry* e = entryOf(handle);
    if (!e || !e->cls)
        return false;
    return std::any_of(e->cls->m_methodTable.begin(), e->cls->m_methodTable.end(),
                       [&](const JMethod* m) { return m->m_name == method && !m->isStatic(); });
}

// Adds the names from the object's class first, then from its super classes upwards. The flags
// must equal the wanted value exactly, so a field with a further flag set is left out; a name
// declared at two levels appears twice.
void Interpreter::collectExterns(std::int32_t handle, std::vector<NameAtom>& names, bool secondKind)
{
    const ObjectEntry* e = entryOf(handle);
    if (!e)
        return;
    const std::int32_t wanted = secondKind ? MemberFlag::ExternSecond : MemberFlag::Extern;
    for (const JClass* c = e->cls; c; c = c->m_super)
        for (const JField& f : c->m_fields)
            if (f.m_flags == wanted)
                names.push_back(f.m_name);
}

// ---- Scene scripts

std::int32_t Interpreter::createClassRef(NameAtom className, bool withArgument, std::int32_t argument,
                                         const ClassVersionList& versions)
{
    // Loads and initialises the class, makes an object and pins it. Gives 0 on failure; a class
    // that is not found gives 0 with no error reported here.
    MutexLock lock(m_lock);
    const std::uint32_t depth = m_depth;
    try {
        m_loader.loadCoreClasses();
        JClass* cls = m_loader.LoadClassFile(className, versions);
        if (!cls)
            return 0;
        m_loader.initClass(cls, versions);
        const std::int32_t h = newObject(className, withArgument, argument);
        // The pin makes the object a root for the collector, as no other script object need refer
        // to it. It holds until releaseClassRef.
        if (h)
            m_pinned.push_back(h);
        return h;
    } catch (const Stopped&) {
    } catch (const IException& e) {
        reportScriptError(e.message());
    }
    discardFrames(depth);
    return 0;
}

std::int32_t Interpreter::createClassRef(NameAtom className, std::int32_t argument, ISceneFile* graph,
                                         const std::vector<KeyAssetClass>& classes)
{
    ClassVersionList versions;
    versions.reserve(classes.size());
    for (const KeyAssetClass& c : classes)
        versions.push_back({c.name, c.version, c.script});
    // Scene script classes are built by their "(I)V" constructor with the graph's node.
    const std::int32_t node =
        graph && graph->fileGroup() ? static_cast<std::int32_t>(NodeHandles::handleOf(graph->fileGroup())) : 0;
    // The argument only chooses the constructor and is not passed on: with argument 5 and a node
    // handle of 12 the constructor gets 12, with argument 0 the one without parameters runs.
    return createClassRef(className, argument != 0, node, versions);
}

// Takes away one pin, so an object pinned twice stays a root. Nothing is freed directly: that is
// left to the collector, and only when no script is running.
void Interpreter::releaseClassRef(std::int32_t handle)
{
    MutexLock lock(m_lock);
    const auto it = std::find(m_pinned.begin(), m_pinned.end(), handle);
    if (it != m_pinned.end())
        m_pinned.erase(it);
    if (m_depth == 0 && !m_stopped) {
        collectGarbage();
        // A finalizer that stopped the machine leaves the classes to its reset.
        if (!m_stopped)
            dropUnusedClasses();
    }
}

// The whole cache goes if any class was dropped, because the loader tells how many went and not
// which.
std::size_t Interpreter::dropUnusedClasses()
{
    const std::size_t dropped = m_loader.dropUnusedClasses(m_objects, m_objectCapacity);
    // Array classes are looked up again when they are next needed.
    if (dropped)
        std::fill(std::begin(m_arrayClasses), std::end(m_arrayClasses), nullptr);
    return dropped;
}

void Interpreter::registerSceneGraphObject(std::int32_t handle, NameAtom graphKey)
{
    MutexLock lock(m_lock);
    // The registration keeps the object alive until its broadcast. A handle registered twice is
    // called twice.
    m_registrations.push_back({handle, graphKey});
}

void Interpreter::broadcastOnSceneLoaded(NameAtom graphKey, std::int32_t argument)
{
    MutexLock lock(m_lock);
    // Taken out first: the calls may register more objects, which wait for the next broadcast.
    std::vector<std::int32_t> waiting;
    // Takes only the entries of this graph, in the order they were registered; those of other
    // graphs stay for their own broadcast.
    for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if (it->key == graphKey) {
            waiting.push_back(it->handle);
            it = m_registrations.erase(it);
        } else {
            ++it;
        }
    }
    static NameAtom onSceneLoaded;
    for (std::int32_t h : waiting) {
        IVariant ignored;
        invokeWithString(ignored, h, atomOf("onSceneLoaded", onSceneLoaded), nullptr, argument, 0);
    }
    // Done once, after the last call: the handles in waiting are no longer roots, so collecting
    // between the calls could free an object still to be told.
    afterUnitOfWork();
}

// Adds to names and does not clear what the caller already has in it.
void Interpreter::getExterns(std::int32_t handle, std::vector<TWString>& names, bool flag)
{
    MutexLock lock(m_lock);
    std::vector<NameAtom> atoms;
    collectExterns(handle, atoms, flag);
    for (NameAtom a : atoms)
        names.push_back(a.text());
}

// ---- Errors

std::uint64_t Interpreter::errorCount()
{
    return s_errorCount.load();
}

// Called from catch handlers, so nothing may escape from it: a failure while building the message
// is itself logged. The frames of the failed call must still be up.
void Interpreter::reportScriptError(const TWString& message)
{
    try {
        ++s_errorCount;
        TWString text = message + "\nCallStack:";
        // From the innermost frame outwards: at depth 3 it lists frames 2, 1 and 0, and it stops
        // after ReportedFrames so that runaway recursion does not fill the log.
        for (std::uint32_t i = m_depth, shown = 0; i > 0 && shown < ReportedFrames; --i, ++shown) {
            const ScriptFrame& f = m_frames[i - 1];
            text += "\n " + f.cls->m_name.text() + "." + f.method->m_name.text() + " " + f.method->m_signature.text() +
                " " + std::to_string(f.pc);
        }
        const std::string className = m_depth ? m_frames[m_depth - 1].cls->m_name.text() : TWString("UnknownClass");
        const std::string methodName =
            m_depth ? m_frames[m_depth - 1].method->m_name.text() : TWString("UnknownMethod");
        TW_LOG(LogLevel::Error, "Script", className.c_str(), methodName.c_str(), text);
        if (m_natives->developerMode())
            m_natives->runtime()->ScriptError("Script Error: " + text);
    } catch (...) {
        TW_LOG(LogLevel::Error, "Script", "Unknown", "Unknown", "Failed to report a script error");
    }
}

} // namespace TW
