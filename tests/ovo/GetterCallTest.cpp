// Calls of methods that only return a field of their first argument: the
// interpreter reads the field where the call is, and the result is what running
// the method's frame gives, for every width, through inheritance and overrides;
// a call that would fail still fails as the frame would.
#include "OvoFixtures.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace OvoTest;

namespace GetterCallTest {

constexpr int kAload0 = 0x2A, kGetfield = 0xB4, kIreturn = 0xAC, kLreturn = 0xAD, kAreturn = 0xB0,
              kInvokevirtual = 0xB6, kInvokestatic = 0xB8, kBipush = 0x10, kLdc2w = 0x14, kLdiv = 0x6D, kL2i = 0x88,
              kIfAcmpne = 0xA6, kIconst0 = 0x03, kIconst1 = 0x04, kInvokespecial = 0xB7, kReturn = 0xB1;

int lo(std::uint32_t index)
{
    return static_cast<int>(index & 0xFF);
}
int hi(std::uint32_t index)
{
    return static_cast<int>(index >> 8);
}

// "X() {}": only the super class's constructor.
void plainConstructor(ClassFileWriter& w, const std::string& super)
{
    const std::uint32_t init = w.methodRef("<init>", w.classRef(super), "(V)V");
    w.method(0x1, "<init>", "(V)V", 1, 1, bytesOf({kAload0, kInvokespecial, hi(init), lo(init), kReturn}));
}

// Holder: an int, a long and a reference field, their getters, a static getter
// of its argument's int, and callers of each. Holder2 inherits the getters;
// Holder3 overrides getA with a method that does more.
void putGetterClasses(ClassStore& store)
{
    {
        ClassFileWriter w;
        w.named("Holder");
        plainConstructor(w, "ovo.lang.Object");
        const std::uint32_t self = w.classRef("Holder");
        const std::uint32_t a = w.fieldRef("a", 0, "I"), big = w.fieldRef("big", 0, "J"),
                            r = w.fieldRef("r", 0, "Lovo/lang/Object;");
        w.field(0, "a", "I", JType::Int);
        w.field(0, "big", "J", JType::Long);
        w.field(0, "r", "Lovo/lang/Object;", JType::Reference);
        w.method(0x1, "getA", "()I", 1, 1, bytesOf({kAload0, kGetfield, hi(a), lo(a), kIreturn}));
        w.method(0x1, "getBig", "()J", 2, 1, bytesOf({kAload0, kGetfield, hi(big), lo(big), kLreturn}));
        w.method(0x1, "getR", "()Lovo/lang/Object;", 1, 1, bytesOf({kAload0, kGetfield, hi(r), lo(r), kAreturn}));
        w.method(0x9, "peek", "(LHolder;)I", 1, 1, bytesOf({kAload0, kGetfield, hi(a), lo(a), kIreturn}));
        const std::uint32_t getA = w.methodRef("getA", self, "()I"), getBig = w.methodRef("getBig", self, "()J"),
                            getR = w.methodRef("getR", self, "()Lovo/lang/Object;"),
                            peek = w.methodRef("peek", self, "(LHolder;)I");
        const std::uint32_t billion = w.longValue(1000000000LL);
        w.method(0x9, "useA", "(LHolder;)I", 1, 1, bytesOf({kAload0, kInvokevirtual, hi(getA), lo(getA), kIreturn}));
        w.method(0x9, "useBig", "(LHolder;)J", 2, 1,
                 bytesOf({kAload0, kInvokevirtual, hi(getBig), lo(getBig), kLreturn}));
        w.method(0x9, "useBigHigh", "(LHolder;)I", 4, 1,
                 bytesOf({kAload0, kInvokevirtual, hi(getBig), lo(getBig), kLdc2w, hi(billion), lo(billion), kLdiv,
                          kL2i, kIreturn}));
        // 1 when the getter gives the field's reference.
        w.method(0x9, "sameR", "(LHolder;)I", 2, 1,
                 bytesOf({kAload0, kInvokevirtual, hi(getR), lo(getR), kAload0, kGetfield, hi(r), lo(r), kIfAcmpne, 0,
                          5, kIconst1, kIreturn, kIconst0, kIreturn}));
        w.method(0x9, "usePeek", "(LHolder;)I", 1, 1, bytesOf({kAload0, kInvokestatic, hi(peek), lo(peek), kIreturn}));
        store.putClass("Holder", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Holder2", "Holder");
        plainConstructor(w, "Holder");
        store.putClass("Holder2", w.bytes());
    }
    {
        ClassFileWriter w;
        w.named("Holder3", "Holder");
        plainConstructor(w, "Holder");
        w.method(0x1, "getA", "()I", 1, 1, bytesOf({kBipush, 99, kIreturn}));
        store.putClass("Holder3", w.bytes());
    }
}

class GetterVm : public Vm {
public:
    GetterVm()
    {
        // Script errors reach the runtime's display.
        runtime.developer = true;
        putGetterClasses(store);
        for (const char* name : {"Holder", "Holder2", "Holder3"})
            cls(name);
    }
    // An object of the class with its fields set.
    std::int32_t holder(const char* className, std::int32_t a, std::int64_t big, std::int32_t r)
    {
        const std::int32_t h = vm.newObject(atomOf(className), false, 0);
        const ObjectEntry* e = vm.entryOf(h);
        EXPECT_TRUE(e) << className;
        if (!e)
            return 0;
        std::int32_t* slots = e->data->slots();
        slots[e->cls->GetFieldOffset(atomOf("a"), true)] = a;
        std::memcpy(slots + e->cls->GetFieldOffset(atomOf("big"), true), &big, 8);
        slots[e->cls->GetFieldOffset(atomOf("r"), true)] = r;
        return h;
    }
};

} // namespace GetterCallTest

using GetterCallTest::GetterVm;

TEST(GetterCall, AGetterGivesWhatItsFrameWould)
{
    GetterVm v;
    const std::int32_t other = v.vm.newObject(atomOf("Holder"), false, 0);
    struct Case {
        const char* cls;
        std::int32_t a;
        std::int64_t big;
        std::int32_t useA; // through the virtual call: an override answers for itself
    } cases[] = {
        {"Holder", 7, 0x500000007LL, 7},
        {"Holder", -1, -3000000000LL, -1},
        {"Holder2", 42, 4000000000LL, 42},
        {"Holder3", 5, 6, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.a));
        const std::int32_t h = v.holder(c.cls, c.a, c.big, other);
        EXPECT_EQ(v.call("Holder", "useA", {h}), IVariant(c.useA));
        EXPECT_EQ(v.call("Holder", "useBig", {h}), IVariant(lowWord(c.big)));
        EXPECT_EQ(v.call("Holder", "useBigHigh", {h}), IVariant(std::int32_t(c.big / 1000000000LL)));
        EXPECT_EQ(v.call("Holder", "sameR", {h}), IVariant(1));
        EXPECT_EQ(v.call("Holder", "usePeek", {h}), IVariant(c.a));
        EXPECT_EQ(v.vm.frameDepth(), 0u);
    }
    EXPECT_TRUE(v.runtime.shown.empty());
}

TEST(GetterCall, AGetterOfNoObjectFailsAsItsFrameWould)
{
    GetterVm v;
    const std::int32_t array = v.vm.newArray(3, JType::Int);
    struct Case {
        const char* method;
        std::int32_t argument;
        const char* error;
    } cases[] = {
        {"usePeek", 0, "Null reference"},
        {"usePeek", 999999, "is no live object"},
        {"usePeek", array, "is no live object"},
        {"useA", 0, "Method not resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + std::to_string(c.argument));
        v.runtime.shown.clear();
        const IVariant result = v.call("Holder", c.method, {c.argument});
        EXPECT_TRUE(result.isNull());
        ASSERT_EQ(v.runtime.shown.size(), 1u);
        EXPECT_NE(v.runtime.shown[0].find(c.error), std::string::npos) << v.runtime.shown[0];
        // The failure is reported from inside the getter's frame, as a running one would.
        if (std::string(c.method) == "usePeek") {
            EXPECT_NE(v.runtime.shown[0].find("peek"), std::string::npos) << v.runtime.shown[0];
        }
    }
}
