#pragma once
// Compiling and evaluating criteria texts in tests, and the text form of values.
#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/CriteriaParser.h"
#include "foundation/IException.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace CriteriaTest {
using namespace TW;

// "<type> <value>", arrays as "[...]", dictionaries as "{key: ...}", null alone.
inline std::string describe(const IVariant& v)
{
    static const char* const words[] = {"null", "bool", "char", "int16", "int32", "double", "string", "time",
                                        "date", "atom", "blob", "float", "dict", "array", "int64", "object"};
    if (v.isNull())
        return "null";
    if (v.type() == IVariant::TArray) {
        std::string out = "[";
        for (const IVariant& e : v.toVArray())
            out += (out.size() > 1 ? ", " : "") + describe(e);
        return out + "]";
    }
    if (const VDictionary* d = v.dictionary()) {
        std::string out = "{";
        for (const auto& [key, entry] : *d)
            out += (out.size() > 1 ? ", " : "") + key + ": " + describe(entry);
        return out + "}";
    }
    return std::string(words[v.type()]) + " " + v.toString();
}

// "error <code>: <message>"
inline std::string errorText(const IException& e)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(e.code()));
    return std::string("error ") + code + ": " + std::string(e.message());
}

inline AGCriteriaPtr compile(const std::string& text)
{
    CriteriaParser parser(TWString(text), true);
    return parser.criteria();
}

// The value, or "error <code>: <message>" when compiling or evaluating throws, or
// "no result".
inline std::string run(const std::string& text, TW::AGData& data)
{
    try {
        AGCriteriaPtr criteria = compile(text);
        if (!criteria)
            return "no result";
        IVariant value;
        return describe(criteria->Evaluate(value, data));
    } catch (const IException& e) {
        return errorText(e);
    }
}

inline std::string printed(const std::string& text)
{
    AGCriteriaPtr criteria = compile(text);
    return criteria ? std::string(criteria->text()) : "no result";
}

// Captures every log line while it lives.
class LogCapture {
public:
    LogCapture() : m_logger(makeCounted<TWTest::CapturingLogger>())
    {
        AppLog::addLogger(SmartPointer<Logger>(m_logger.get()), "");
    }
    ~LogCapture() { AppLog::clearLoggers(2, ""); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    TWTest::CapturingLogger& operator*() const { return *m_logger; }
    // The lines without their line ends.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out = m_logger->lines();
        for (std::string& line : out)
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
        return out;
    }
    TWTest::CapturingLogger* operator->() const { return m_logger.get(); }

private:
    CountedPointer<TWTest::CapturingLogger> m_logger;
};

// An AGData with transient aliases a..e and the values the tables use.
inline CountedPointer<TW::AGData> makeData()
{
    auto data = makeCounted<TW::AGData>(7);
    data->setNoSave(true);
    for (const char* name : {"a", "b", "c", "s", "d", "x", "y", "n"})
        data->AddAlias(name, makeCounted<IDataLocation>("S", name, IDataLocation::Transient));
    return data;
}

} // namespace CriteriaTest
