/*
 * Implements the natives behind the script language's number, string and mathematics classes.
 * String arguments are mostly viewed in place through langBytes, which checks the object's shape
 * first, and results are made as new strings or returned as plain values. The mathematical
 * functions go through one template that adapts a double function to the native calling form,
 * while the two-argument ones read their slots themselves. The rand and srand natives share the
 * one generator held by the interpreter's natives, so a seed given to one affects the other.
 */
#include "natives/LangNatives.h"

#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "ovo/JObject.h"
#include "visuals/VisualNumerics.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace TW {

namespace {

// The bytes of a String argument, read in place; the failure for null or what is no String.
std::string_view langBytes(NativeArgs& a, int slot)
{
    Interpreter& vm = a.vm();
    // A String is an object with at least two slots: the handle of its character array, then its
    // length. Each step is checked before the next one reads through it.
    const ObjectEntry* e = vm.entryOf(a.i(slot));
    if (!e || !e->data || e->data->isArray() || e->data->slotCount() < 2)
        NativeArgs::fail();
    const ObjectEntry* chars = vm.entryOf(e->data->slots()[0]);
    if (!chars || !chars->data || !chars->data->isArray())
        NativeArgs::fail();
    const auto* array = static_cast<const JArray*>(chars->data);
    const std::int32_t length = e->data->slots()[1];
    // The array may be longer than the string, but not shorter. The negative test comes first
    // because the cast below would turn -1 into 4294967295.
    if (length < 0 || array->elementSize() != 1 || static_cast<std::uint32_t>(length) > array->length())
        NativeArgs::fail();
    // The view points into the object's own bytes and has no closing NUL, so it must not be kept
    // beyond the native call.
    return {reinterpret_cast<const char*>(array->bytes()), static_cast<std::size_t>(length)};
}

// A new String of the bytes (copied after the string is made: making it may move the table).
std::int32_t* langRetBytes(NativeArgs& a, const char* bytes, std::size_t n)
{
    if (n >= static_cast<std::size_t>(INT32_MAX))
        NativeArgs::fail();
    return a.retString(TWString(bytes, n));
}

// strtoll's reading of the text up to its first NUL: blanks, a sign, decimal digits.
long long langParse(const TWString& text)
{
    errno = 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::int32_t* integerValueOf(NativeArgs& a)
{
    // A 32-bit long's reading: out of its range it gives the limit.
    const long long v = langParse(a.s(0));
    // The text 3000000000 gives 2147483647, and -3000000000 gives -2147483648. Text without
    // leading digits gives 0.
    return a.ret(static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v));
}

std::int32_t* integerToString(NativeArgs& a)
{
    // The longest text, -2147483648, takes 11 characters and a NUL.
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%d", a.i(0));
    return langRetBytes(a, buffer, static_cast<std::size_t>(n));
}

std::int32_t* longToString(NativeArgs& a)
{
    // The longest text, -9223372036854775808, takes 20 characters and a NUL.
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(a.l(0)));
    return langRetBytes(a, buffer, static_cast<std::size_t>(n));
}

std::int32_t* stringConcat(NativeArgs& a)
{
    // A null operand yields the other operand's own handle, with no new string. Two nulls
    // therefore give null.
    if (a.i(0) == 0)
        return a.ret(a.i(1));
    if (a.i(1) == 0)
        return a.ret(a.i(0));
    // Objects stay where they are while the string is made (the table may move, and
    // nothing is collected while a native runs): the operands' bytes are read in place.
    const std::string_view first = langBytes(a, 0), second = langBytes(a, 1);
    // The sum is formed in size_t, where two int lengths cannot wrap, and is tested before the
    // cast to a 32-bit length.
    const std::size_t n = first.size() + second.size();
    if (n >= static_cast<std::size_t>(INT32_MAX))
        NativeArgs::fail();
    std::uint8_t* out = nullptr;
    const std::int32_t joined = a.vm().newStringOfLength(static_cast<std::int32_t>(n), out);
    // memcpy must not be given a null pointer even for zero bytes, so empty operands are skipped.
    if (!first.empty())
        std::memcpy(out, first.data(), first.size());
    if (!second.empty())
        std::memcpy(out + first.size(), second.data(), second.size());
    return a.ret(joined);
}

std::int32_t* stringEquals(NativeArgs& a)
{
    // The receiver is read before the argument is tested for null, so a null receiver fails
    // whatever it is compared with.
    const std::string_view x = langBytes(a, 0);
    if (a.i(1) == 0)
        return a.ret(false);
    return a.ret(x == langBytes(a, 1));
}

std::int32_t* stringSubstring(NativeArgs& a)
{
    const std::string_view s = langBytes(a, 0);
    const std::int32_t begin = a.i(1);
    // An end of -1 stands for the end of the string: "hello" with begin 2 and end -1 gives end 5
    // and the text "llo".
    const std::int32_t end = a.i(2) == -1 ? static_cast<std::int32_t>(s.size()) : a.i(2);
    // This test precedes the range check, so begin 9 with end 3 answers null instead of failing.
    // Equal values pass on and give an empty string when they lie within the text.
    if (end < begin)
        return a.ret(std::int32_t{0});
    if (begin < 0 || static_cast<std::size_t>(end) > s.size())
        NativeArgs::fail();
    const TWString part(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    return a.retString(part);
}

std::int32_t* stringCharAt(NativeArgs& a)
{
    const std::string_view s = langBytes(a, 0);
    const std::int32_t index = a.i(1);
    if (index < 0 || static_cast<std::size_t>(index) >= s.size())
        NativeArgs::fail();
    // Bytes are read as signed, so the byte 0xE9 comes back as -23, not 233.
    return a.ret(static_cast<std::int32_t>(static_cast<signed char>(s[static_cast<std::size_t>(index)])));
}

// The smallest magnitude atan2 answers for: the float 1e-7.
constexpr double kAtan2Floor = 1.0000000116860974e-07;
// The pi atan2Degs divides by (a float's, slightly below pi).
constexpr double kDegreesPi = 3.141592502593994;

double langAtan2(double y, double x)
{
    // Both values must be tiny for this shortcut. Without it y 0 and x -1e-9 would answer pi, a
    // direction made of rounding noise.
    if (std::fabs(y) < kAtan2Floor && std::fabs(x) < kAtan2Floor)
        return 0.0;
    return std::atan2(y, x);
}

template <double (*F)(double)>
std::int32_t* mathUnary(NativeArgs& a)
{
    return a.ret(F(a.d(0)));
}

double langLn(double x)
{
    return std::log(x);
}

} // namespace

double langMathAtan2(double y, double x)
{
    return langAtan2(y, x);
}

double langMathAtan2Degs(double y, double x)
{
    // The smaller divisor makes the result slightly larger than the exact one: y 0 and x -1 give
    // about 180.0000086.
    return langAtan2(y, x) * 180.0 / kDegreesPi;
}

double langMathRand(RanGenerator& generator)
{
    // 2^-64: the unsigned output as a fraction of the whole range.
    return static_cast<double>(generator.int64()) * 5.42101086242752217e-20;
}

void bindLangNatives(NativeBindingTable& t)
{
    t.bind("ovo.lang.Integer", "toString", nativeFn(integerToString));
    t.bind("ovo.lang.Integer", "valueOf", nativeFn(integerValueOf));
    t.bind("ovo.lang.Long", "toString", nativeFn(longToString));
    t.bind("ovo.lang.Long", "valueOf",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int64_t>(langParse(a.s(0)))); }));

    const char* s = "ovo.lang.String";
    t.bind(s, "concat", nativeFn(stringConcat));
    t.bind(s, "equals", nativeFn(stringEquals));
    t.bind(s, "substring", nativeFn(stringSubstring));
    t.bind(s, "charAt", nativeFn(stringCharAt));

    const char* m = "ovo.lang.Math";
    t.bind(m, "sin", nativeFn(mathUnary<fastSin>));
    t.bind(m, "cos", nativeFn(mathUnary<fastCos>));
    // std::tan is overloaded, so the cast picks the double version that the template parameter
    // needs. The same holds for the casts below.
    t.bind(m, "tan", nativeFn(mathUnary<static_cast<double (*)(double)>(std::tan)>));
    t.bind(m, "asin", nativeFn(mathUnary<static_cast<double (*)(double)>(std::asin)>));
    t.bind(m, "acos", nativeFn(mathUnary<static_cast<double (*)(double)>(std::acos)>));
    t.bind(m, "atan", nativeFn(mathUnary<static_cast<double (*)(double)>(std::atan)>));
    t.bind(m, "exp", nativeFn(mathUnary<static_cast<double (*)(double)>(std::exp)>));
    // Both ln and log are the natural logarithm; base ten has its own name, log10.
    t.bind(m, "ln", nativeFn(mathUnary<langLn>));
    t.bind(m, "log", nativeFn(mathUnary<langLn>));
    t.bind(m, "log10", nativeFn(mathUnary<static_cast<double (*)(double)>(std::log10)>));
    t.bind(m, "sqrt", nativeFn(mathUnary<static_cast<double (*)(double)>(std::sqrt)>));
    t.bind(m, "ceil", nativeFn(mathUnary<static_cast<double (*)(double)>(std::ceil)>));
    t.bind(m, "floor", nativeFn(mathUnary<static_cast<double (*)(double)>(std::floor)>));
    // A double fills two argument slots, so the second one starts at slot 2.
    t.bind(m, "pow", nativeFn([](NativeArgs& a) { return a.ret(std::pow(a.d(0), a.d(2))); }));
    t.bind(m, "atan2", nativeFn([](NativeArgs& a) { return a.ret(langMathAtan2(a.d(0), a.d(2))); }));
    t.bind(m, "atan2Degs", nativeFn([](NativeArgs& a) { return a.ret(langMathAtan2Degs(a.d(0), a.d(2))); }));
    t.bind(m, "mod", nativeFn([](NativeArgs& a) {
               // Floats take one slot each. The result has the sign of the first value, so -7 and
               // 3 give -1, and a divisor of 0 gives NaN.
               return a.ret(static_cast<float>(std::fmod(static_cast<double>(a.f(0)), static_cast<double>(a.f(1)))));
           }));
    t.bind(m, "rand", nativeFn([](NativeArgs& a) { return a.ret(langMathRand(a.natives().mathRandom())); }));
    t.bind(m, "srand", nativeFn([](NativeArgs& a) {
               // The seed is widened as a signed number before it becomes unsigned, so -1 sets all
               // 64 bits.
               a.natives().mathRandom().mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(a.i(0))));
               return a.none();
           }));
}

} // namespace TW
