// The value natives called as the interpreter calls them: Dictionary, VArray,
// Variant and the language value classes, their rows and edge cases as tables.
#include "NativeTestSupport.h"

#include "foundation/Time.h"
#include "ovo/JObject.h"

#include <clocale>
#include <cmath>
#include <ctime>

using namespace TW;
using namespace NativesTest;

namespace {

const char* const kDict = "com.tarnwick.Dictionary";
const char* const kArr = "com.tarnwick.VArray";
const char* const kVar = "com.tarnwick.Variant";

// The array object holds string handles, not text, so each element is resolved through the
// interpreter. A handle the interpreter does not know gives an empty vector, which makes the
// caller's comparison fail instead of crashing. The entry is cast without a check, so a known
// handle must name an array of 4-byte string handles.
std::vector<std::string> stringsOf(Interpreter& vm, std::int32_t array)
{
    std::vector<std::string> out;
    const ObjectEntry* e = vm.entryOf(array);
    if (!e)
        return out;
    auto* a = static_cast<JArray*>(e->data);
    for (std::uint32_t i = 0; i < a->length(); ++i) {
        std::int32_t h;
        // Elements lie packed in byte storage, so the handle at index 2 starts at byte 8. Copying
        // it out avoids reading an int through a byte pointer.
        std::memcpy(&h, a->bytes() + 4 * i, 4);
        out.emplace_back(vm.stringText(h).view());
    }
    return out;
}

// The handle must name a live array of 32-bit elements, because the entry is dereferenced
// unchecked. The whole block is copied at once, and the vector's size comes from the array's own
// length.
std::vector<std::int32_t> intsOf(Interpreter& vm, std::int32_t array)
{
    auto* a = static_cast<JArray*>(vm.entryOf(array)->data);
    std::vector<std::int32_t> out(a->length());
    std::memcpy(out.data(), a->bytes(), out.size() * 4);
    return out;
}

} // namespace

// One dictionary is carried through the whole test, so later expectations depend on earlier steps.
// It starts with five keys, gains "c" through getVariant and "n" through setVariant, then loses
// "c" again, which gives the six keys expected from getValues.
TEST(DictionaryNatives, KeysValuesAndVariantsOfADictionary)
{
    Natives n;
    const std::int32_t d = n.one(kDict, "Create", {});
    ASSERT_GT(d, 0);
    // The keys go in unsorted, so the order getKeys returns cannot be the order of insertion. Each
    // value is "v" plus its key, which is why "a" later reads "va".
    for (const char* key : {"b", "a", "B", "_", "zz"})
        n.none(kDict, "setString", {d, n.str(key), n.str(std::string("v") + key)});
    // Byte order: upper case before '_' before lower case.
    EXPECT_EQ(stringsOf(*n.vm, n.one(kDict, "getKeys", {d})),
              (std::vector<std::string>{"B", "_", "a", "b", "zz"}));
    EXPECT_EQ(n.one(kDict, "hasKey", {d, n.str("a")}), 1);
    EXPECT_EQ(n.one(kDict, "hasKey", {d, n.str("c")}), 0);

    // getVariant without create: 0 for a missing key, nothing inserted; with it a null value.
    EXPECT_EQ(n.one(kDict, "getVariant", {d, n.str("c"), 0}), 0);
    EXPECT_EQ(n.one(kDict, "hasKey", {d, n.str("c")}), 0);
    const std::int32_t c = n.one(kDict, "getVariant", {d, n.str("c"), 1});
    ASSERT_GT(c, 0);
    EXPECT_EQ(n.one(kVar, "isNull", {c}), 1);
    EXPECT_EQ(n.one(kDict, "hasKey", {d, n.str("c")}), 1);
    // Looking the key up again gives the same handle, so a handle names the entry itself for as
    // long as the entry lives.
    EXPECT_EQ(n.one(kDict, "getVariant", {d, n.str("c"), 0}), c);
    EXPECT_EQ(n.text(kVar, "toString", {n.one(kDict, "getVariant", {d, n.str("a"), 0})}), "va");

    // setVariant copies.
    const std::int32_t v = n.one(kVar, "Create", {});
    n.none(kVar, "setInt", {v, 12});
    n.none(kDict, "setVariant", {d, n.str("n"), v});
    // Changing the source afterwards shows the difference: a shared value would now read 13, while
    // the copied entry keeps 12.
    n.none(kVar, "setInt", {v, 13});
    EXPECT_EQ(n.one(kVar, "toInt", {n.one(kDict, "getVariant", {d, n.str("n"), 0})}), 12);

    // clone copies the entries; erase removes one; a borrowed entry of an erased key fails.
    const std::int32_t copy = n.one(kDict, "clone", {d});
    ASSERT_GT(copy, 0);
    EXPECT_NE(copy, d);
    n.none(kDict, "erase", {d, n.str("c")});
    EXPECT_EQ(n.one(kDict, "hasKey", {d, n.str("c")}), 0);
    // The clone was taken before the erase, so it still has "c" and does not follow changes to its
    // source.
    EXPECT_EQ(n.one(kDict, "hasKey", {copy, n.str("c")}), 1);
    EXPECT_TRUE(n.fails(kVar, "isNull", {c}));

    // 0 where the row names what 0 gives; the failure where a dictionary is needed.
    EXPECT_EQ(n.one(kDict, "clone", {0}), 0);
    EXPECT_EQ(n.one(kDict, "getKeys", {0}), 0);
    EXPECT_EQ(n.one(kDict, "getValues", {0}), 0);
    n.none(kDict, "erase", {0, n.str("a")});
    n.none(kDict, "Release", {0});
    for (const char* method : {"hasKey", "getVariant", "setString", "setVariant"}) {
        SCOPED_TRACE(method);
        // The same arguments serve all four methods; hasKey and getVariant only need a dictionary
        // to fail on. The three bad handles are zero, a number no call here returned, and a live
        // handle of the wrong type.
        EXPECT_TRUE(n.fails(kDict, method, {0, n.str("a"), v}));
        EXPECT_TRUE(n.fails(kDict, method, {0x0155AA55, n.str("a"), v}));
        EXPECT_TRUE(n.fails(kDict, method, {v, n.str("a"), v}));
    }
    EXPECT_TRUE(n.fails(kDict, "setVariant", {d, n.str("a"), 0}));

    // getValues: one DictionaryValueType per entry in order, its "value" a Variant of the entry's handle.
    const std::int32_t values = n.one(kDict, "getValues", {d});
    const ObjectEntry* ve = n.vm->entryOf(values);
    ASSERT_TRUE(ve && ve->data && ve->data->isArray());
    const auto* va = static_cast<JArray*>(ve->data);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < va->length(); ++i) {
        std::int32_t entry;
        std::memcpy(&entry, va->bytes() + 4 * i, 4);
        keys.emplace_back(getObjectStringField(*n.vm, entry, NameAtomTable::intern("key")).view());
        const std::int32_t value = getObjectField(*n.vm, entry, NameAtomTable::intern("value"));
        const std::int32_t handle = getObjectField(*n.vm, value, NameAtomTable::intern("m_handle"));
        // The wrapper's m_handle equals what getVariant returns for that key, so getValues lends
        // the dictionary's own entries and does not copy them.
        EXPECT_EQ(handle, n.one(kDict, "getVariant", {d, n.str(keys.back()), 0}));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "n", "zz"}));

    n.none(kDict, "Release", {d});
    // A released handle is not treated like 0: both use and a second Release fail, although
    // Release of 0 is accepted. The clone keeps working because it owns its entries.
    EXPECT_TRUE(n.fails(kDict, "hasKey", {d, n.str("a")}));
    EXPECT_TRUE(n.fails(kDict, "Release", {d}));
    EXPECT_EQ(n.one(kDict, "hasKey", {copy, n.str("a")}), 1);
}

TEST(VArrayNatives, SizeResizeAndItems)
{
    Natives n;
    const std::int32_t a = n.one(kArr, "Create", {});
    ASSERT_GT(a, 0);
    EXPECT_EQ(n.one(kArr, "size", {a}), 0);
    n.none(kArr, "resize", {a, 3});
    EXPECT_EQ(n.one(kArr, "size", {a}), 3);
    // Index 2 is the last of three elements. Resizing fills new places with null variants that
    // already have handles of their own.
    const std::int32_t e2 = n.one(kArr, "item", {a, 2});
    ASSERT_GT(e2, 0);
    EXPECT_EQ(n.one(kVar, "isNull", {e2}), 1);
    struct Case {
        std::int32_t array, index, expected;
    };
    // With three elements, index 3 is the first one outside. An index out of range and a zero
    // array both give 0 instead of failing.
    for (const Case& c : {Case{a, 3, 0}, Case{a, -1, 0}, Case{0, 0, 0}, Case{a, INT32_MAX, 0}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(n.one(kArr, "item", {c.array, c.index}), c.expected);
    }
    // Writing through the handle and reading through a fresh item call shows that item lends the
    // element and does not copy it.
    n.none(kVar, "setString", {e2, n.str("x")});
    EXPECT_EQ(n.text(kVar, "toString", {n.one(kArr, "item", {a, 2})}), "x");

    // Bad counts fail and leave the array as it was.
    for (const std::int32_t count : {-1, (1 << 20) + 1, INT32_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_TRUE(n.fails(kArr, "resize", {a, count}));
        EXPECT_EQ(n.one(kArr, "size", {a}), 3);
    }
    // 1 << 20, or 1048576, is the largest count accepted; the loop above showed that one more is
    // refused.
    n.none(kArr, "resize", {a, 1 << 20});
    EXPECT_EQ(n.one(kArr, "size", {a}), 1 << 20);
    // Shrunk past an element: its handle fails.
    n.none(kArr, "resize", {a, 2});
    // The handle belonged to index 2, and a size of 2 leaves only indices 0 and 1.
    EXPECT_TRUE(n.fails(kVar, "toString", {e2}));

    // Zero acts as an empty array: its size is 0, and resize and Release do nothing. A live handle
    // of another type or a released array fails instead.
    EXPECT_EQ(n.one(kArr, "size", {0}), 0);
    n.none(kArr, "resize", {0, 5});
    n.none(kArr, "Release", {0});
    const std::int32_t v = n.one(kVar, "Create", {});
    EXPECT_TRUE(n.fails(kArr, "size", {v}));
    n.none(kArr, "Release", {a});
    EXPECT_TRUE(n.fails(kArr, "size", {a}));
    EXPECT_TRUE(n.fails(kArr, "Release", {a}));
}

TEST(VariantNatives, SettersConversionsAndCompare)
{
    Natives n;
    const std::int32_t v = n.one(kVar, "Create", {});
    ASSERT_GT(v, 0);
    EXPECT_EQ(n.one(kVar, "isNull", {v}), 1);

    n.none(kVar, "setBoolean", {v, 1});
    EXPECT_EQ(n.one(kVar, "toBoolean", {v}), 1);
    // The expected text comes from IVariant itself, so this checks that the native agrees with it
    // and fixes no spelling here.
    EXPECT_EQ(n.text(kVar, "toString", {v}), IVariant(true).toString().std());
    n.none(kVar, "setInt", {v, -42});
    EXPECT_EQ(n.one(kVar, "toInt", {v}), -42);
    EXPECT_EQ(n.text(kVar, "toString", {v}), "-42");
    EXPECT_DOUBLE_EQ(n.real(kVar, "toDouble", {v}), -42.0);
    // A float travels as its bit pattern in one int argument. 2.5 is exact in binary, so the
    // result can be compared without a tolerance.
    n.none(kVar, "setFloat", {v, Natives::bits(2.5f)});
    EXPECT_EQ(Natives::asFloat(n.one(kVar, "toFloat", {v})), 2.5f);
    std::int32_t lo, hi;
    // A double takes two int arguments, the low half first. 1.0e300 is beyond the range of float,
    // so a path that narrowed the value would be noticed.
    Natives::split(1.0e300, lo, hi);
    n.none(kVar, "setDouble", {v, lo, hi});
    EXPECT_EQ(n.real(kVar, "toDouble", {v}), 1.0e300);
    n.none(kVar, "setString", {v, n.str("17")});
    EXPECT_EQ(n.one(kVar, "toInt", {v}), 17);
    n.none(kVar, "clear", {v});
    EXPECT_EQ(n.one(kVar, "isNull", {v}), 1);

    // compare as IVariant::compare does.
    const std::int32_t w = n.one(kVar, "Create", {});
    struct Case {
        std::int32_t a, b;
    };
    // The pairs cover less, equal and greater. The last pair leaves 9 in the first variant and -3
    // in the second, so the 9 read after setVariant can only have been copied over.
    for (const Case& c : {Case{1, 2}, Case{5, 5}, Case{9, -3}}) {
        SCOPED_TRACE(c.a);
        n.none(kVar, "setInt", {v, c.a});
        n.none(kVar, "setInt", {w, c.b});
        EXPECT_EQ(n.one(kVar, "compare", {v, w}), IVariant(c.a).compare(IVariant(c.b)));
    }
    n.none(kVar, "setVariant", {w, v});
    EXPECT_EQ(n.one(kVar, "toInt", {w}), 9);

    // Dates: six ints taken as local time and broken down again.
    n.none(kVar, "setDate", {v, 121, 6, 14, 9, 30, 5});
    // The fields follow std::tm, with years counted from 1900 and months from 0, so 121, 6, 14 is
    // 14 July 2021.
    EXPECT_EQ(intsOf(*n.vm, n.one(kVar, "toDate", {v})), (std::vector<std::int32_t>{121, 6, 14, 9, 30, 5}));
    // An int read as a date counts as a time value, here 0. The expected fields are worked out
    // with ITime in the local zone, so the check holds in whichever zone the test runs.
    n.none(kVar, "setInt", {v, 0});
    std::tm epoch{};
    ASSERT_TRUE(ITime(0).toLocalTm(epoch));
    EXPECT_EQ(intsOf(*n.vm, n.one(kVar, "toDate", {v})),
              (std::vector<std::int32_t>{epoch.tm_year, epoch.tm_mon, epoch.tm_mday, epoch.tm_hour, epoch.tm_min,
                                         epoch.tm_sec}));

    // toDictionary converts in place and lends the dictionary; setDictionary shares.
    const std::int32_t vd = n.one(kVar, "toDictionary", {v});
    ASSERT_GT(vd, 0);
    n.none(kDict, "setString", {vd, n.str("k"), n.str("x")});
    const std::int32_t d = n.one(kDict, "Create", {});
    n.none(kVar, "setDictionary", {w, d});
    n.none(kDict, "setString", {d, n.str("shared"), n.str("yes")});
    EXPECT_EQ(n.one(kDict, "hasKey", {n.one(kVar, "toDictionary", {w}), n.str("shared")}), 1);
    // Releasing the dictionary's own handle does not end it, because the variant holds a share;
    // the key added after setDictionary is still found.
    n.none(kDict, "Release", {d});
    EXPECT_EQ(n.one(kDict, "hasKey", {n.one(kVar, "toDictionary", {w}), n.str("shared")}), 1);
    // After the variant's release its dictionary handle is no longer valid.
    n.none(kVar, "Release", {v});
    EXPECT_TRUE(n.fails(kDict, "hasKey", {vd, n.str("k")}));
    EXPECT_TRUE(n.fails(kVar, "isNull", {v}));

    // toVArray converts in place.
    const std::int32_t u = n.one(kVar, "Create", {});
    const std::int32_t ua = n.one(kVar, "toVArray", {u});
    ASSERT_GT(ua, 0);
    n.none(kArr, "resize", {ua, 2});
    // A second toVArray on a variant that is already an array returns the existing one, so the
    // size of 2 survives.
    EXPECT_EQ(n.one(kArr, "size", {n.one(kVar, "toVArray", {u})}), 2);
    // Retyped: the lent array is gone.
    n.none(kVar, "setInt", {u, 1});
    EXPECT_TRUE(n.fails(kArr, "size", {ua}));
    EXPECT_TRUE(n.fails(kArr, "Release", {ua}));

    // Every Variant native but Release needs a live variant.
    for (const char* method : {"clear", "isNull", "compare", "setBoolean", "setInt", "setFloat", "setDouble",
                               "setString", "setDate", "setDictionary", "setVariant", "toBoolean", "toInt",
                               "toFloat", "toDouble", "toString", "toDate", "toDictionary", "toVArray"}) {
        SCOPED_TRACE(method);
        // Seven values are enough for setDate, the longest call, which takes a variant and six
        // ints. The other methods get the same list.
        EXPECT_TRUE(n.fails(kVar, method, {0, u, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(n.fails(kVar, method, {0x017F0001, u, 0, 0, 0, 0, 0}));
    }
    n.none(kVar, "Release", {0});
    // Only zero is let through by Release; a handle whose object is gone still fails.
    EXPECT_TRUE(n.fails(kVar, "Release", {ua}));
}

TEST(LangValueNatives, TextsOfBooleansCharactersAndNumbers)
{
    Natives n;
    EXPECT_EQ(n.text("ovo.lang.Boolean", "toString", {1}), "true");
    EXPECT_EQ(n.text("ovo.lang.Boolean", "toString", {0}), "false");
    EXPECT_EQ(n.text("ovo.lang.Character", "toString", {'Q'}), "Q");

    struct Format {
        double value;
        const char* text;
    };
    // The texts match printf's %g with six significant digits: 100000 still fits as plain digits,
    // while 1e6 needs a seventh and switches to an exponent.
    for (const Format& c : {Format{0.1, "0.1"}, Format{100000, "100000"}, Format{1e6, "1e+06"},
                            Format{-2.5, "-2.5"}, Format{0, "0"}}) {
        SCOPED_TRACE(c.text);
        std::int32_t lo, hi;
        Natives::split(c.value, lo, hi);
        EXPECT_EQ(n.text("ovo.lang.Double", "toString", {lo, hi}), c.text);
        // The float nearest 0.1 is not the same number as the double, but both round to the same
        // text at this precision.
        EXPECT_EQ(n.text("ovo.lang.Float", "toString", {Natives::bits(static_cast<float>(c.value))}),
                  c.value == 0.1 ? "0.1" : c.text);
    }
    EXPECT_EQ(n.text("ovo.lang.Float", "toString", {Natives::bits(1e20f)}), "1e+20");

    struct Parse {
        const char* text;
        double value;
    };
    // Parsing takes the longest numeric start after leading blanks and ignores the rest. "7e"
    // stops before the exponent because no digits follow it, "12,5" stops at the comma, "-." has
    // no digits and gives 0, and 1e999 overflows to infinity.
    for (const Parse& c : {Parse{"", 0}, Parse{"abc", 0}, Parse{"3.25xyz", 3.25}, Parse{"  -1e3", -1000},
                           Parse{"+.5", 0.5}, Parse{"7e", 7}, Parse{"1e999", HUGE_VAL}, Parse{"-.", 0},
                           Parse{"12,5", 12}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(n.real("ovo.lang.Double", "valueOf", {n.str(c.text)}), c.value);
        EXPECT_EQ(Natives::asFloat(n.one("ovo.lang.Float", "valueOf", {n.str(c.text)})), static_cast<float>(c.value));
    }
    EXPECT_EQ(n.real("ovo.lang.Double", "valueOf", {0}), 0.0);
}

TEST(LangValueNatives, NumbersIgnoreTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    Natives n;
    std::int32_t lo, hi;
    Natives::split(2.5, lo, hi);
    // Both results are taken first and checked only after the locale is back, since the setting
    // belongs to the whole process. Code that followed the locale would write "2,5" and read "2.5"
    // as 2.
    const std::string text = n.text("ovo.lang.Double", "toString", {lo, hi});
    const double back = n.real("ovo.lang.Double", "valueOf", {n.str("2.5")});
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "2.5");
    EXPECT_EQ(back, 2.5);
}
