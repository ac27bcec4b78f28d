// tw-agtool criteria [--alias NAME=SECTION.PATH@K|T|C]... [--set SECTION.PATH@K|T=TEXT]...
//                    [--print] (TEXT | --file F | --lines F)
//
// Aliases go into a fresh AGData; each set text is evaluated and its value stored. Then
// the text (the whole file, or each line of it) is evaluated and printed as
// "<type> <value>" (arrays "array [int32 1, ...]", dictionaries "dict {key: ...}"), or
// its text form with --print. A text that fails prints "error 0x2402: <message>" on its
// line. TEXT is always the last argument, so it may begin with '-'.
#include "CriteriaCommand.h"
#include "ToolCommandLine.h"

#include "activity/AGCriteria.h"
#include "activity/AGData.h"
#include "activity/CriteriaParser.h"
#include "foundation/AppLog.h"
#include "foundation/FileLogger.h"
#include "foundation/IException.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace TW;

namespace {

// What parseCriteriaArgs() hands to runCriteria(). Aliases and sets keep command-line order, which
// matters for sets, as they are evaluated one after another. Depending on source, either text or
// file is filled; None means that no input has been named yet.
struct CriteriaArgs {
    std::vector<std::pair<std::string, CountedPointer<IDataLocation>>> aliases;
    std::vector<std::pair<CountedPointer<IDataLocation>, std::string>> sets;
    bool print = false;
    std::string text, file;
    enum Source { None, Text, File, Lines } source = None;
};

int criteriaUsage(const std::string& why)
{
    return ToolCommandLine::Usage("tw-agtool", kCriteriaUsage).bad(why);
}

// Appends to out and calls itself for the elements of arrays and dictionaries, so nested values
// carry their own type words: an array of an int32 and an array might read "array [int32 1, array
// [int32 2]]". Null comes first and prints no type word.
void formatValue(std::string& out, const IVariant& value)
{
    if (value.isNull()) {
        out += "null";
    } else if (value.type() == IVariant::TArray) {
        out += "array [";
        bool first = true;
        for (const IVariant& element : value.toVArray()) {
            if (!first)
                out += ", ";
            first = false;
            formatValue(out, element);
        }
        out += ']';
    } else if (const VDictionary* dict = value.dictionary()) {
        out += "dict {";
        bool first = true;
        for (const auto& [key, entry] : *dict) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            formatValue(out, entry);
        }
        out += '}';
    } else {
        out += variantTypeWord(value.type());
        out += ' ';
        out += value.toString();
    }
}

std::string errorLine(const IException& e)
{
    char code[32];
    // The cast gives %x the unsigned argument it requires; the digits come out in lower case,
    // without leading zeros.
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(e.code()));
    return std::string("error ") + code + ": " + e.message();
}

// The compiled text; 0x2402 when it yields no criterion.
AGCriteriaPtr compileText(const std::string& text)
{
    CriteriaParser parser(TWString(text), true);
    // Turns a parse without a result into an exception, so callers can use the returned pointer
    // without testing it.
    if (!parser.criteria())
        throw IException(CriteriaError::Syntax, "Criteria text yields no expression.");
    return parser.criteria();
}

// One output line; false when the text failed.
bool runText(AGData& data, const std::string& text, bool print, std::string& line)
{
    line.clear();
    try {
        AGCriteriaPtr criteria = compileText(text);
        // With print set, the text is compiled but not evaluated, so only errors from compiling or
        // printing can show up.
        if (print) {
            TWString form;
            criteria->PrintOn(form);
            line = form;
        } else {
            IVariant value;
            criteria->Evaluate(value, data);
            formatValue(line, value);
        }
        return true;
    } catch (const IException& e) {
        // Assigns instead of appending, so a value half formatted before the exception does not
        // remain in front of the error.
        line = errorLine(e);
    }
    return false;
}

// Returns the complaint, or an empty string when the arguments are usable. The order of the tests
// carries the rules: each option that takes a value is reached only when another argument follows
// it.
std::string parseCriteriaArgs(const std::vector<std::string>& args, CriteriaArgs& out)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Comes before the option names, so a last argument is the text even if it looks like an
        // option: "--print" alone evaluates the text "--print". After --file or --lines the source
        // is set, and a final --print is an option again.
        if (i + 1 == args.size() && out.source == CriteriaArgs::None) {
            out.text = a;
            out.source = CriteriaArgs::Text;
        } else if (a == "--print") {
            out.print = true;
        } else if (i + 1 == args.size()) {
            return "unexpected argument " + a;
        } else if (a == "--alias") {
            const std::string& spec = args[++i];
            // Splits at the first '=', and an empty name is refused along with a missing '='.
            const auto eq = spec.find('=');
            CountedPointer<IDataLocation> where =
                eq == std::string::npos || eq == 0 ? CountedPointer<IDataLocation>()
                                                   : IDataLocation::parse(spec.substr(eq + 1));
            if (!where)
                return "--alias needs NAME=SECTION.PATH@K|T|C";
            out.aliases.emplace_back(spec.substr(0, eq), where);
        } else if (a == "--set") {
            const std::string& spec = args[++i];
            // Only the first '=' separates, so the text may contain more of them: for "P=a == b"
            // the location is "P" and the text "a == b".
            const auto eq = spec.find('=');
            CountedPointer<IDataLocation> where =
                eq == std::string::npos ? CountedPointer<IDataLocation>() : IDataLocation::parse(spec.substr(0, eq));
            // A missing '=' leaves the location null and returns here, so eq is a real position
            // when the text is cut out below.
            if (!where || where->kind() == IDataLocation::Config)
                return "--set needs SECTION.PATH@K|T=TEXT";
            // The text is only stored; it is compiled in runCriteria(), where a mistake in it is
            // reported without ending the run.
            out.sets.emplace_back(where, spec.substr(eq + 1));
        } else if ((a == "--file" || a == "--lines") && out.source == CriteriaArgs::None) {
            out.file = args[++i];
            out.source = a == "--file" ? CriteriaArgs::File : CriteriaArgs::Lines;
        } else {
            return "unexpected argument " + a;
        }
    }
    // Reached when an option swallowed the last argument as its value, as in "--alias NAME=..."
    // with nothing after it, or when there were no arguments.
    if (out.source == CriteriaArgs::None)
        return "give a TEXT, --file F or --lines F";
    return {};
}

int runCriteria(const CriteriaArgs& a)
{
    std::vector<std::string> texts;
    if (a.source == CriteriaArgs::Text) {
        texts.push_back(a.text);
    } else {
        std::ifstream in(a.file, std::ios::binary);
        if (!in)
            return criteriaUsage("cannot read " + a.file);
        // Read in binary, so a carriage return before a line feed stays part of the text.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (a.source == CriteriaArgs::File) {
            texts.push_back(std::move(content));
        } else {
            std::istringstream lines(content);
            std::string line;
            // Blank lines are kept, so output lines match input lines, but a final line feed adds
            // none: "a\n\nb\n" gives three texts. An empty file gives no texts here, whereas
            // --file gives one empty text.
            while (std::getline(lines, line))
                texts.push_back(line);
        }
    }

    auto data = makeCounted<AGData>(0);
    data->setNoSave(true);
    // Aliases go in before the sets, so the texts of --set are evaluated with them in place.
    for (const auto& [name, where] : a.aliases)
        data->AddAlias(TWString(name), where);
    int status = 0;
    for (const auto& [where, text] : a.sets) {
        try {
            IVariant value;
            // Each set is stored before the next is evaluated, all against the same data that the
            // texts use later.
            compileText(text)->Evaluate(value, *data);
            where->SetData(*data, value);
        } catch (const IException& e) {
            // Goes to stderr so that stdout holds one result per text. The remaining sets and the
            // texts still run; only the exit status records the failure.
            std::fprintf(stderr, "tw-agtool: --set %s: %s\n", where->toString().c_str(), errorLine(e).c_str());
            status = 1;
        }
    }
    std::string line;
    for (const std::string& text : texts) {
        // A failing text does not stop the others; its error line is printed in its place and the
        // status becomes 1.
        if (!runText(*data, text, a.print, line))
            status = 1;
        std::cout << line << '\n';
    }
    std::cout.flush();
    return status;
}

} // namespace

const char* const kCriteriaUsage =
    "usage: tw-agtool criteria [--alias NAME=SECTION.PATH@K|T|C]... [--set SECTION.PATH@K|T=TEXT]... [--print]\n"
    "                          (TEXT | --file F | --lines F)\n"
    "  criteria: evaluates the text (the file, or each of its lines) against fresh activity data and prints\n"
    "  \"<type> <value>\" (its text form with --print); TEXT is the last argument and may begin with '-'\n";

// Gives the word that formatValue() puts before a scalar value. Takes a plain int, and a type
// without a case of its own is called "object".
const char* variantTypeWord(int type)
{
    switch (type) {
    case IVariant::TNull: return "null";
    case IVariant::TBool: return "bool";
    case IVariant::TChar: return "char";
    case IVariant::TShort: return "int16";
    case IVariant::TInt: return "int32";
    case IVariant::TDouble: return "double";
    case IVariant::TString: return "string";
    case IVariant::TTime: return "time";
    case IVariant::TDate: return "date";
    case IVariant::TAtom: return "atom";
    case IVariant::TBlob: return "blob";
    case IVariant::TFloat: return "float";
    case IVariant::TDictionary: return "dict";
    case IVariant::TArray: return "array";
    case IVariant::TInt64: return "int64";
    default: return "object";
    }
}

int runCriteriaCommand(const std::vector<std::string>& args)
{
    CriteriaArgs parsed;
    const std::string complaint = parseCriteriaArgs(args, parsed);
    // Bad arguments return before the logger is installed, so there is nothing to take down on
    // that path.
    if (!complaint.empty())
        return criteriaUsage(complaint);
    // The shift builds a mask with a bit for each level from 0 up to Warning: were Warning 2, it
    // would be (1 << 3) - 1 = 7. Messages go to stderr, apart from the results on stdout.
    AppLog::addLogger(SmartPointer<Logger>(makeCounted<FileLogger>(
                          stderr, (1 << (LogLevel::Warning + 1)) - 1,
                          LogFormat::Prefix | LogFormat::Category | LogFormat::Class | LogFormat::Method)),
                      "");
    // The status is held in a variable so that the loggers can be cleared after the run and before
    // returning.
    const int status = runCriteria(parsed);
    AppLog::clearLoggers(2, "");
    return status;
}
