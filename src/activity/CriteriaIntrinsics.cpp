/*
 * Evaluates the built-in functions of criteria texts. A name is looked up in a table filled once,
 * and the routine found there evaluates its own operands against the activity data. Numeric
 * routines first flatten their arguments into one list; assign, erase and isnull resolve an
 * operand to a location in the data and work on that. A routine that returns without setting the
 * result leaves it null, the usual outcome of too few arguments. Platform tests compare names with
 * the running system, which is determined once and kept.
 */
#include "activity/CriteriaIntrinsics.h"

#include "activity/AGData.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "platform/NeverDestroyed.h"
#include "services/IAdmin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace TW {

namespace CriteriaIntrinsics {

namespace {

using Args = AGOperandList;

// Evaluates one operand. A position past the end or an empty operand gives null, so routines with
// optional arguments can ask for a position without checking the count.
IVariant argValue(AGData& data, const Args& args, std::size_t i)
{
    IVariant value;
    if (i < args.size() && args[i])
        args[i]->GetValue(value, data);
    return value;
}

// --- numeric collection ---

struct Numbers {
    // In argument order, with nulls kept: avg over null, 3 and 6 divides by 3.
    std::vector<IVariant> values;
    // Set by one float, double or text with a point; sum, max and min then work in double instead
    // of 64-bit integers.
    bool floating = false;
};

// Adds a value to the list and descends into arrays, so 1 and an array of 2 and 3 become 1, 2, 3.
// A type without a case, such as a bool or a dictionary, throws instead of being skipped.
void collectValue(Numbers& numbers, const IVariant& value)
{
    switch (value.type()) {
    case IVariant::TNull:
    case IVariant::TShort:
    case IVariant::TInt:
    case IVariant::TInt64:
        numbers.values.push_back(value);
        return;
    case IVariant::TDouble:
    case IVariant::TFloat:
        numbers.values.push_back(value);
        numbers.floating = true;
        return;
    case IVariant::TString:
        // The point alone decides: "1.5" is added as a double, "15" as a 64-bit integer, and "1e3"
        // also takes the integer path.
        if (value.toStringRef().find('.') != TWString::npos) {
            numbers.values.emplace_back(value.toDouble());
            numbers.floating = true;
        } else {
            numbers.values.emplace_back(value.toLongLong());
        }
        return;
    case IVariant::TArray:
        for (const IVariant& element : value.toVArray())
            collectValue(numbers, element);
        return;
    default:
        throw IException(CriteriaError::Syntax, "Got unexpected type in numeric calcs.");
    }
}

Numbers collect(AGData& data, const Args& args)
{
    Numbers numbers;
    for (std::size_t i = 0; i < args.size(); ++i)
        collectValue(numbers, argValue(data, args, i));
    return numbers;
}

// 32 bits when strictly inside their range, else 64.
IVariant integerResult(long long v)
{
    // 2147483646 comes back as a 32-bit int; 2147483647 fails the strict comparison and stays
    // 64-bit.
    if (v > std::numeric_limits<std::int32_t>::min() && v < std::numeric_limits<std::int32_t>::max())
        return static_cast<int>(v);
    return v;
}

std::vector<IVariant> sortedValues(const Numbers& numbers)
{
    std::vector<IVariant> sorted = numbers.values;
    // Texts were converted to numbers when collected, so "9" sorts before "10". Equal values keep
    // their argument order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IVariant& a, const IVariant& b) { return a.compare(b) < 0; });
    return sorted;
}

void evalAvg(AGData& data, IVariant& result, const Args& args)
{
    const Numbers numbers = collect(data, args);
    // An empty list leaves the result null and avoids dividing by zero.
    if (numbers.values.empty())
        return;
    double sum = 0;
    for (const IVariant& v : numbers.values)
        sum += v.toDouble();
    result = sum / static_cast<double>(numbers.values.size());
}

// One body for max and min, chosen at compile time. A single floating value makes the result a
// double: max over 3 and 2.5 gives 3.0.
template <bool Max>
void evalExtreme(AGData& data, IVariant& result, const Args& args)
{
    const Numbers numbers = collect(data, args);
    if (numbers.floating) {
        // The search for a maximum starts from lowest(), because min() of a double is the smallest
        // positive normal value and would hide negative numbers.
        double best = Max ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
        for (const IVariant& v : numbers.values)
            best = Max ? std::max(best, v.toDouble()) : std::min(best, v.toDouble());
        result = best;
        return;
    }
    long long best = Max ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    for (const IVariant& v : numbers.values)
        best = Max ? std::max(best, v.toLongLong()) : std::min(best, v.toLongLong());
    result = integerResult(best);
}

void evalMedian(AGData& data, IVariant& result, const Args& args)
{
    const std::vector<IVariant> sorted = sortedValues(collect(data, args));
    const std::size_t n = sorted.size();
    if (n == 0)
        return;
    // The result is a double in both cases. With four values the middle pair is at indexes 1 and
    // 2, so 1, 2, 4, 9 gives 3.0.
    if (n % 2 == 1)
        result = sorted[n / 2].toDouble();
    else
        result = (sorted[n / 2 - 1].toDouble() + sorted[n / 2].toDouble()) / 2.0;
}

void evalSort(AGData& data, IVariant& result, const Args& args)
{
    result = VArray(sortedValues(collect(data, args)));
}

// Sample standard deviation in two passes, the mean first and then the squared distances. For 2,
// 4, 6 the mean is 4, the squares add up to 8, and 8 / 2 gives a result of 2. Fewer than two
// values leave null, since the divisor is n - 1.
void evalStddev(AGData& data, IVariant& result, const Args& args)
{
    const Numbers numbers = collect(data, args);
    const std::size_t n = numbers.values.size();
    if (n < 2)
        return;
    double mean = 0;
    for (const IVariant& v : numbers.values)
        mean += v.toDouble();
    mean /= static_cast<double>(n);
    double squares = 0;
    for (const IVariant& v : numbers.values)
        squares += (v.toDouble() - mean) * (v.toDouble() - mean);
    result = std::sqrt(squares / static_cast<double>(n - 1));
}

void evalSum(AGData& data, IVariant& result, const Args& args)
{
    const Numbers numbers = collect(data, args);
    if (numbers.floating) {
        double sum = 0;
        for (const IVariant& v : numbers.values)
            sum += v.toDouble();
        result = sum;
        return;
    }
    // Added up unsigned, because signed overflow is undefined in C++ while unsigned addition
    // wraps.
    std::uint64_t sum = 0;
    for (const IVariant& v : numbers.values)
        sum += static_cast<std::uint64_t>(v.toLongLong());
    result = integerResult(static_cast<long long>(sum));
}

// --- targets of assign, erase, isnull ---

struct Target {
    TWString name;
    bool indexed = false;
    // Evaluated when the target is resolved; meaningful only when indexed is set.
    IVariant index;
    // Empty when nothing can be read or written; the callers test it before use.
    CountedPointer<IDataLocation> location;
};

// Finds what an operand refers to instead of its content. A subscript gives its alias name and
// evaluated index; another operand's own value is taken as the alias name, without GetValue. A
// sub-criteria that is no subscript leaves the location empty.
Target targetOf(AGData& data, const AGOperandPtr& operand)
{
    Target target;
    if (!operand)
        return target;
    if (operand->type() == IAGOperand::SubCriteria) {
        const auto* subscript = dynamic_cast<const IAGSubscriptCriteria*>(operand->criteria().get());
        if (!subscript)
            return target;
        target.name = subscript->aliasName();
        target.indexed = true;
        if (subscript->index())
            subscript->index()->GetValue(target.index, data);
    } else {
        target.name = operand->value().toString();
    }
    if (!target.name.empty())
        target.location = data.GetAlias(target.name);
    return target;
}

bool isIntegerIndex(const IVariant& index)
{
    const int t = index.type();
    return t == IVariant::TShort || t == IVariant::TInt || t == IVariant::TInt64;
}

// Makes a value indexable: an integer index asks for an array, another index for a dictionary. An
// existing container keeps its kind, so an integer index into a dictionary is used as its text.
void prepareContainer(IVariant& stored, const IVariant& index)
{
    if (stored.type() == IVariant::TArray || stored.type() == IVariant::TDictionary)
        return;
    stored.convertTo(isIntegerIndex(index) ? IVariant::TArray : IVariant::TDictionary);
}

// Takes 64 bits so that index + 1 cannot wrap: index -1 is read as 4294967295, asks for 4294967296
// elements and is refused instead of becoming size 0.
bool arraySizeAllowed(std::uint64_t size)
{
    if (size <= MaxArraySize)
        return true;
    TW_LOG(LogLevel::Warning, "Supervisor", "IAGIntrinsicCriteria", "eval",
           "Array size " << size << " over the limit of " << MaxArraySize << "; nothing stored.");
    return false;
}

// Writes a changed container back whole, since the callers edit a local value, and then marks the
// location as changed.
void storeBack(AGData& data, const Target& target, const IVariant& stored)
{
    target.location->SetData(data, stored);
    target.location->markChanged(data);
}

void evalAssign(AGData& data, IVariant&, const Args& args)
{
    if (args.size() < 2)
        return;
    const Target target = targetOf(data, args[0]);
    // Evaluated before the location is tested, so side effects of the value's expression happen
    // even when the target does not resolve.
    const IVariant value = argValue(data, args, 1);
    if (!target.location)
        return;
    if (!target.indexed) {
        target.location->SetData(data, value);
        return;
    }
    IVariant stored = target.location->GetData(data);
    if (stored.type() != IVariant::TArray && stored.type() != IVariant::TDictionary) {
        // A growth over the limit stores nothing, not even the prepared container.
        if (isIntegerIndex(target.index) &&
            !arraySizeAllowed(static_cast<std::uint64_t>(static_cast<std::uint32_t>(target.index.toInt())) + 1))
            return;
        prepareContainer(stored, target.index);
    }
    if (VDictionary* dict = stored.dictionary()) {
        (*dict)[target.index.toString()] = value;
    } else {
        VArray& array = stored.toVArray();
        const auto i = static_cast<std::uint32_t>(target.index.toInt());
        // Writing past the end grows the array: index 5 on two elements makes six, with 2 to 4
        // default-constructed. An existing array is checked against the limit here, as the check
        // above covers only values that were no container yet.
        if (i >= array.size()) {
            if (!arraySizeAllowed(static_cast<std::uint64_t>(i) + 1))
                return;
            array.resize(static_cast<std::size_t>(i) + 1);
        }
        array[i] = value;
    }
    storeBack(data, target, stored);
}

// Handles the operands one after another, so a later one sees the removals of the earlier ones.
// Operands without a location are skipped.
void evalErase(AGData& data, IVariant&, const Args& args)
{
    for (const AGOperandPtr& operand : args) {
        const Target target = targetOf(data, operand);
        if (!target.location)
            continue;
        if (!target.indexed) {
            // Without an index the alias itself stays and its location receives null.
            target.location->SetData(data, IVariant());
            target.location->markChanged(data);
            continue;
        }
        IVariant stored = target.location->GetData(data);
        prepareContainer(stored, target.index);
        if (VDictionary* dict = stored.dictionary()) {
            dict->erase(target.index.toString());
        } else if (stored.type() == IVariant::TArray) {
            VArray& array = stored.toVArray();
            const auto i = static_cast<std::uint32_t>(target.index.toInt());
            // An index past the end, including a negative one read as unsigned, removes nothing.
            // Otherwise the later elements move down by one, so erasing indexes 0 and 1 in one
            // call removes the first and third original elements.
            if (i < array.size())
                array.erase(array.begin() + i);
        }
        storeBack(data, target, stored);
    }
}

void evalIsNull(AGData& data, IVariant& result, const Args& args)
{
    // Stays true for whatever cannot be reached: no argument, no location, or an index into a
    // value that is neither array nor dictionary.
    result = true;
    if (args.empty())
        return;
    const Target target = targetOf(data, args[0]);
    if (!target.location)
        return;
    const IVariant stored = target.location->GetData(data);
    if (!target.indexed || stored.isNull()) {
        result = stored.isNull();
    } else if (stored.type() == IVariant::TArray) {
        const VArray& array = stored.toVArray();
        const auto i = static_cast<std::uint32_t>(target.index.toInt());
        // The bounds test must come first; it keeps the element access within the array.
        result = i >= array.size() || array[i].isNull();
    } else if (const VDictionary* dict = stored.dictionary()) {
        const IVariant* entry = dict->find(target.index.toString());
        result = !entry || entry->isNull();
    }
}

// --- foreach ---

// Removes the loop's aliases however the loop ends.
class LoopAliases {
public:
    // To be created once the aliases are in place. The flag tells whether the loop added the
    // variable's alias; one that existed before is not removed.
    LoopAliases(AGData& data, const TWString& variable, bool variableAdded)
        : m_data(data), m_variable(variable), m_variableAdded(variableAdded)
    {
    }
    ~LoopAliases()
    {
        m_data.RemoveAlias("foreach_index");
        if (m_variableAdded)
            m_data.RemoveAlias(m_variable);
    }
    LoopAliases(const LoopAliases&) = delete;
    LoopAliases& operator=(const LoopAliases&) = delete;

private:
    AGData& m_data;
    TWString m_variable;
    bool m_variableAdded;
};

// Evaluates the third operand once per element and collects the results in an array of the same
// length. The body sees the element through the named variable and its position through
// foreach_index.
void evalForeach(AGData& data, IVariant& result, const Args& args)
{
    if (args.size() < 3) {
        TW_LOG(LogLevel::Warning, "Supervisor", "IAGIntrinsicCriteria", "eval_foreach",
               "Wrong number of arguments for 'foreach'. Expected 3, got " << args.size());
        return;
    }
    const TWString variable = argValue(data, args, 0).toString();
    // Must be asked before the alias is added, or the cleanup would also remove an alias that
    // belongs to the surrounding data.
    const bool added = !data.hasAlias(variable);
    if (added)
        data.AddAlias(variable, makeCounted<IDataLocation>("SuperReserved", variable, IDataLocation::Transient));
    auto indexLocation = makeCounted<IDataLocation>("SuperReserved", "foreach_index", IDataLocation::Transient);
    data.AddAlias("foreach_index", indexLocation);
    LoopAliases cleanup(data, variable, added);
    CountedPointer<IDataLocation> variableLocation = data.GetAlias(variable);
    // Evaluated once, after the aliases exist. The loop runs over this local array, so the body
    // cannot change the number of passes by assigning to the source.
    const VArray collection = argValue(data, args, 1).getVArray();
    // Sized beforehand, so a body that yields nothing still leaves an element at its position.
    VArray out(collection.size());
    for (std::size_t i = 0; i < collection.size(); ++i) {
        indexLocation->SetData(data, static_cast<int>(i));
        if (variableLocation)
            variableLocation->SetData(data, collection[i]);
        args[2]->GetValue(out[i], data);
    }
    result = std::move(out);
}

// --- plain values ---

void evalCast(AGData& data, IVariant& result, const Args& args)
{
    if (args.size() < 2)
        return;
    static const NeverDestroyed<std::map<TWString, int, ByteStringLess>> types(std::map<TWString, int, ByteStringLess>{
        {"time", IVariant::TTime},     {"bool", IVariant::TBool},      {"int", IVariant::TInt},
        {"int32", IVariant::TInt},     {"short", IVariant::TShort},    {"int16", IVariant::TShort},
        {"longlong", IVariant::TInt64}, {"int64", IVariant::TInt64},   {"double", IVariant::TDouble},
        {"float64", IVariant::TDouble}, {"string", IVariant::TString}, {"date", IVariant::TDate},
        {"float", IVariant::TFloat},   {"float32", IVariant::TFloat},  {"char", IVariant::TChar}});
    const TWString typeName = argValue(data, args, 0).toString();
    result = argValue(data, args, 1);
    const auto it = types->find(typeName);
    // An unknown type name returns the value unconverted instead of failing.
    if (it != types->end())
        result.convertTo(it->second);
}

void evalCnt(AGData& data, IVariant& result, const Args& args)
{
    if (args.empty())
        return;
    const IVariant value = argValue(data, args, 0);
    // Counts array elements or dictionary entries; other values, texts included, give 0.
    if (value.type() == IVariant::TArray)
        result = static_cast<int>(value.toVArray().size());
    else if (const VDictionary* dict = value.dictionary())
        result = static_cast<int>(dict->size());
    else
        result = 0;
}

void evalLast(AGData& data, IVariant& result, const Args& args)
{
    if (args.empty())
        return;
    const IVariant value = argValue(data, args, 0);
    // The last valid index, not the last element: -1 for an empty array. Values other than arrays
    // leave null.
    if (value.type() == IVariant::TArray)
        result = static_cast<int>(value.toVArray().size()) - 1;
}

// Turns days, hours, minutes and seconds into seconds: 1, 2, 3, 4 gives 86400 + 7200 + 180 + 4 =
// 93784. The unsigned arithmetic wraps on overflow, where signed arithmetic would be undefined.
void evalInterval(AGData& data, IVariant& result, const Args& args)
{
    static const std::uint32_t scale[] = {86400, 3600, 60, 1};
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < 4; ++i)
        total += static_cast<std::uint32_t>(argValue(data, args, i).toInt()) * scale[i];
    result = static_cast<int>(total);
}

// Returns the resized array as the result and stores nothing in the data. A non-array or a refused
// size leaves null; a negative count becomes a huge unsigned one and is refused.
void evalResize(AGData& data, IVariant& result, const Args& args)
{
    if (args.size() < 2)
        return;
    IVariant value = argValue(data, args, 0);
    const auto count = static_cast<std::uint32_t>(argValue(data, args, 1).toInt());
    if (value.type() != IVariant::TArray || !arraySizeAllowed(count))
        return;
    value.toVArray().resize(count);
    result = std::move(value);
}

void evalRound(AGData& data, IVariant& result, const Args& args)
{
    if (args.empty())
        return;
    // Adding a half and then cutting off the fraction rounds halves up: 2.5 becomes 3, and 2.4
    // becomes 2.
    const double v = argValue(data, args, 0).toDouble() + 0.5;
    std::uint32_t rounded = 0;
    // Clamped before the cast, because converting a double outside the target's range is
    // undefined.
    if (v >= 4294967295.0)
        rounded = std::numeric_limits<std::uint32_t>::max();
    else if (v > 0) // NaN and negatives stay 0
        rounded = static_cast<std::uint32_t>(v);
    result = rounded;
}

void evalToDate(AGData& data, IVariant& result, const Args& args)
{
    static const short defaults[] = {0, 1, 1, 0, 0, 0};
    short parts[6];
    // Missing trailing parts take their defaults, so 2024 and 3 are passed on as 2024, 3, 1, 0, 0,
    // 0. Month and day default to 1 because a date has no zeroth month or day.
    for (std::size_t i = 0; i < 6; ++i)
        parts[i] = i < args.size() ? argValue(data, args, i).toShort() : defaults[i];
    result = IDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]).toTime(true);
}

// --- clock ---

IDate serverDate()
{
    // Asked again for each date part, so the hour and the minute in one criteria text may come
    // from different moments.
    return IDate(IAdmin::getServerTime(), true);
}

void evalServerTime(AGData&, IVariant& result, const Args&)
{
    result = IAdmin::getServerTime();
}

void evalLocalTime(AGData&, IVariant& result, const Args&)
{
    result = ITime::now();
}

// Wraps a date accessor in the signature the table needs, so a new part takes one small function
// and one table entry.
template <int (*Part)(const IDate&)>
void evalDatePart(AGData&, IVariant& result, const Args&)
{
    result = Part(serverDate());
}

int yearOf(const IDate& d) { return d.year(); }
int monthOf(const IDate& d) { return d.month(); }
int dayOf(const IDate& d) { return d.day(); }
int hourOf(const IDate& d) { return d.hour(); }
int minuteOf(const IDate& d) { return d.minute(); }
int secondOf(const IDate& d) { return d.second(); }
// Shifts the day number by one and folds it into a week: day number 5 gives 6, and 6 gives 0.
int weekdayOf(const IDate& d) { return (d.dayNumber() + 1) % 7; }

// --- the running system ---

struct RunningSystem {
    int family = 0;
    int code = 0;
    int architecture = 0;
};

// Determined on the first call and kept for the life of the process; initialising a local static
// is thread-safe.
const RunningSystem& running()
{
    static const RunningSystem system = [] {
        RunningSystem s;
        getOSVersion(s.family, s.code);
        s.architecture = getArchitectureCode();
        return s;
    }();
    return system;
}

// The texts of a names argument: an array's elements, else the value's own text.
std::vector<TWString> namesOf(const IVariant& value)
{
    std::vector<TWString> names;
    if (value.type() == IVariant::TArray) {
        for (const IVariant& element : value.toVArray())
            names.push_back(element.toString());
    } else {
        names.push_back(value.toString());
    }
    return names;
}

// An OS name names the running system when family and code both agree: generic
// names of several families share code 0.
bool isRunningOS(const TWString& name)
{
    int family = 0, code = 0;
    parseOSName(name, family, code);
    return family == running().family && code == running().code;
}

// True when at least one name matches. An empty array yields no names and so gives false, as in
// the two tests below.
bool anyPlatform(const IVariant& value)
{
    for (const TWString& name : namesOf(value))
        if (parsePlatform(name) == running().family)
            return true;
    return false;
}

bool anyOS(const IVariant& value)
{
    for (const TWString& name : namesOf(value))
        if (isRunningOS(name))
            return true;
    return false;
}

bool anyArchitecture(const IVariant& value)
{
    for (const TWString& name : namesOf(value))
        if (parseArchitecture(name) == running().architecture)
            return true;
    return false;
}

void evalArch(AGData&, IVariant& result, const Args&)
{
    TWString name;
    architectureName(running().architecture, name);
    result = name;
}

void evalPlatform(AGData&, IVariant& result, const Args&)
{
    TWString name;
    platformName(running().family, name);
    result = name;
}

void evalSystem(AGData&, IVariant& result, const Args&)
{
    result = systemName(running().family, running().code);
}

// Without arguments the test imposes no condition and is true. A null argument, unlike in
// evalIsOurOS, is still passed to the test.
template <bool (*Any)(const IVariant&)>
void evalIsAny(AGData& data, IVariant& result, const Args& args)
{
    result = args.empty() || Any(argValue(data, args, 0));
}

// Takes platforms, systems and architectures, and all the lists given must match. A null or absent
// list is no condition, so a call without arguments gives true.
void evalIsOurOS(AGData& data, IVariant& result, const Args& args)
{
    const IVariant platforms = argValue(data, args, 0);
    const IVariant systems = argValue(data, args, 1);
    const IVariant architectures = argValue(data, args, 2);
    if (!platforms.isNull() && !anyPlatform(platforms))
        result = false;
    else if (!systems.isNull() && !anyOS(systems))
        result = false;
    else if (!architectures.isNull())
        result = anyArchitecture(architectures);
    else
        result = true;
}

// Compares the running system with the lowest code listed for its own family. With codes 5 and 3
// for that family and a running code of 4, the 3 decides and the result is true. When no name
// belongs to the running family, the result stays null.
void evalAtLeastOS(AGData& data, IVariant& result, const Args& args)
{
    if (args.empty()) {
        result = true;
        return;
    }
    std::vector<std::pair<int, int>> codes; // code, family
    for (const TWString& name : namesOf(argValue(data, args, 0))) {
        int family = 0, code = 0;
        parseOSName(name, family, code);
        codes.emplace_back(code, family);
    }
    // Ascending by code, so the first entry of the running family met below is its lowest
    // requirement.
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [code, family] : codes) {
        if (family != running().family)
            continue;
        result = code == running().code || running().code >= code;
        return;
    }
}

void evalNothing(AGData&, IVariant&, const Args&) {}

using Table = std::map<TWString, Routine, ByteStringLess>;

// Gives the table as it is, possibly still empty; lookups call ensureTable first. Once filled it
// is only read, so readers need no lock.
Table& table()
{
    static Table routines;
    return routines;
}

std::once_flag g_tableFilled;

void fillTable()
{
    table() = {
        {"arch", evalArch},
        {"assign", evalAssign},
        {"atLeastOS", evalAtLeastOS},
        {"avg", evalAvg},
        {"beforeOS", evalNothing},
        {"cast", evalCast},
        {"cnt", evalCnt},
        {"day", evalDatePart<dayOf>},
        {"erase", evalErase},
        {"foreach", evalForeach},
        {"hour", evalDatePart<hourOf>},
        {"interval", evalInterval},
        {"isarch", evalIsAny<anyArchitecture>},
        {"isnull", evalIsNull},
        {"isOurOS", evalIsOurOS},
        {"isplatform", evalIsAny<anyPlatform>},
        {"issystem", evalIsAny<anyOS>},
        {"last", evalLast},
        {"localtime", evalLocalTime},
        {"max", evalExtreme<true>},
        {"median", evalMedian},
        {"min", evalExtreme<false>},
        {"minute", evalDatePart<minuteOf>},
        {"month", evalDatePart<monthOf>},
        {"platform", evalPlatform},
        {"resize", evalResize},
        {"round", evalRound},
        {"second", evalDatePart<secondOf>},
        {"servertime", evalServerTime},
        {"sort", evalSort},
        {"stddev", evalStddev},
        {"sum", evalSum},
        {"system", evalSystem},
        {"todate", evalToDate},
        {"wday", evalDatePart<weekdayOf>},
        {"year", evalDatePart<yearOf>},
    };
}

} // namespace

void ensureTable()
{
    // Concurrent first callers wait until the table is complete. If filling throws, the flag stays
    // unset and the next call tries again.
    std::call_once(g_tableFilled, fillTable);
}

Routine find(const TWString& name)
{
    ensureTable();
    const Table& routines = table();
    const auto it = routines.find(name);
    return it == routines.end() ? nullptr : it->second;
}

std::vector<TWString> names()
{
    ensureTable();
    std::vector<TWString> out;
    for (const auto& entry : table())
        out.push_back(entry.first);
    return out;
}

TWString systemName(int family, int code)
{
    // A nonzero code is enough to find the name; the family matters only for code 0.
    if (code != 0) {
        TWString name;
        osShortName(code, name);
        return name;
    }
    switch (family) {
    case OSFamily::Windows:
        return "WIN";
    case OSFamily::Linux:
        return "LNX";
    case OSFamily::MacOS:
        return "MAC?";
    default:
        return "UNK?";
    }
}

} // namespace CriteriaIntrinsics

} // namespace TW
