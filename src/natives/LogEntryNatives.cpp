/*
 * Lets scripts write events to the log, ask about the current log and customize its record.
 * Queries go straight to the log's static functions. The customization is one shared object that
 * the Customize natives change in place, so settings made by separate calls add up until it is
 * cleared. Categories and score modes are checked here before they are stored.
 */
#include "natives/LogEntryNatives.h"

#include "activity/AGDefinition.h"
#include "natives/DataNatives.h"
#include "natives/NativeArgs.h"
#include "services/SuperLogRecord.h"
#include "supervisor/SuperLog.h"

#include <ctime>
#include <memory>

namespace TW {

namespace {

// Score modes beyond 0..2 count as 0 (name modes are checked by the customization).
std::int32_t scoreModeOf(std::int32_t mode)
{
    return mode >= 0 && mode <= 2 ? mode : 0;
}

// Kept only when empty or a category the activity information knows.
void customizeCategory(LogRecordCustomization& custom, const TWString& category)
{
    // A refused category leaves the stored one as it was, without telling the script. An empty one
    // is accepted and so removes the category.
    if (category.empty() || IActivityInformation::IsValidCategory(category))
        custom.m_customCategory = category;
}

std::int32_t* logSuperLog(NativeArgs& a)
{
    // Slot 0 names the kind of event, slot 1 is its text and slot 2 an object holding its data.
    ISuperLog::Log(makeCounted<SuperLogEvent>(a.s(1), SuperLog::kindOfName(a.s(0)), variantObjectArg(a, 2)));
    return a.none();
}

std::int32_t* logStartTime(NativeArgs& a)
{
    std::tm tm{};
    // Without a usable start time the script still gets six numbers, all -1, so it can index the
    // array either way.
    if (!ISuperLog::getStartTimeForCurrentLog().toLocalTm(tm))
        return a.retInts({-1, -1, -1, -1, -1, -1});
    // The values are those of std::tm: years count from 1900 and months from 0, so 1 March 2024
    // starts with 124, 2, 1.
    return a.retInts({tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::int32_t* logCustomize(NativeArgs& a)
{
    const SmartPointer<LogRecordCustomization> custom = ISuperLog::getCustomization();
    // Clearing comes first, so a category refused below cannot leave the one from an earlier
    // customization in place.
    custom->clear();
    custom->m_customName = a.s(1);
    custom->setNameMode(a.i(2));
    customizeCategory(*custom, a.s(0));
    custom->m_scoreMode = scoreModeOf(a.i(3));
    return a.none();
}

} // namespace

void bindLogEntryNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.LogEntry";
    t.bind(c, "superLog", nativeFn(logSuperLog));
    t.bind(c, "CurrentLogCategory", nativeFn([](NativeArgs& a) { return a.retString(ISuperLog::CurrentLogCategory()); }));
    t.bind(c, "CurrentLogDifficulty", nativeFn([](NativeArgs& a) { return a.ret(ISuperLog::CurrentLogDifficulty()); }));
    t.bind(c, "CurrentLogScoring", nativeFn([](NativeArgs& a) { return a.ret(ISuperLog::CurrentLogScoring()); }));
    t.bind(c, "getCurrentLogName", nativeFn([](NativeArgs& a) { return a.retString(ISuperLog::getCurrentLogName()); }));
    t.bind(c, "getStartTimeForCurrentLog", nativeFn(logStartTime));
    t.bind(c, "ClearCustomization", nativeFn([](NativeArgs& a) {
               ISuperLog::getCustomization()->clear();
               return a.none();
           }));
    t.bind(c, "Customize", nativeFn(logCustomize));
    t.bind(c, "CustomizeCategory", nativeFn([](NativeArgs& a) {
               // Unlike Customize, the natives for a single setting do not clear, so the other
               // settings stay.
               customizeCategory(*ISuperLog::getCustomization(), a.s(0));
               return a.none();
           }));
    t.bind(c, "CustomizeName", nativeFn([](NativeArgs& a) {
               const SmartPointer<LogRecordCustomization> custom = ISuperLog::getCustomization();
               custom->m_customName = a.s(0);
               custom->setNameMode(a.i(1));
               return a.none();
           }));
    t.bind(c, "CustomizeScore", nativeFn([](NativeArgs& a) {
               // A mode of 7 or -1 is stored as 0.
               ISuperLog::getCustomization()->m_scoreMode = scoreModeOf(a.i(0));
               return a.none();
           }));
}

} // namespace TW
