/*
 * Turns values and whole requests into readable text. describeValue works on a value already in
 * memory and calls itself for the contents of arrays and dictionaries. briefValue and
 * describeRequest read from a Request and so move its position forward: what they have described
 * is consumed. Strings pass through escapedText and blobs through hexOfBlob, so their bytes come
 * out as printable ASCII.
 */
#include "wire/RequestText.h"

#include "foundation/VDictionary.h"

#include <cmath>
#include <cstring>

namespace TW {

namespace {

// Day numbers of 0001-01-01 and 9999-12-31: the dates written out as calendar dates.
constexpr int kFirstCalendarDay = 1721426;
constexpr int kLastCalendarDay = 5373484;

// Nine significant digits are enough to get the same float back, and seventeen the same double:
// 0.1 gives 0.100000001 as a float and 0.10000000000000001 as a double. NaN is handled first
// because printf may write it with a sign, depending on the platform.
TWString numberText(double value, bool single)
{
    if (std::isnan(value))
        return "nan";
    return formatString(64, single ? "%.9g" : "%.17g", value);
}

TWString dateText(const IDate& d)
{
    // A day outside the calendar range is written as its raw numbers, so day 0 gives "day 0 second
    // 0" at midnight.
    if (d.dayNumber() < kFirstCalendarDay || d.dayNumber() > kLastCalendarDay)
        return formatString(64, "day %d second %d", d.dayNumber(), d.secondOfDay());
    return formatString(64, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), d.hour(), d.minute(),
                        d.second());
}

TWString quotedText(const TWString& text)
{
    return "\"" + escapedText(text) + "\"";
}

} // namespace

// A newline becomes \x0a, and a two-byte UTF-8 letter becomes two such escapes. The backslash is
// escaped too, so an escape in the result cannot be mistaken for text that was there before.
TWString escapedText(const TWString& text)
{
    TWString out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and print as eight hex
        // digits instead of two.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += formatString(8, "\\x%02x", byte);
        }
    }
    return out;
}

TWString hexOfBlob(const Blob& bytes)
{
    TWString out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes)
        out += formatString(4, "%02x", byte);
    return out;
}

// The type word comes first, so equal numbers of different types stay distinct: "short 1" and
// "long 1". An array of these two gives "vector(2) [short 1, long 1]".
TWString describeValue(const IVariant& v)
{
    switch (v.type()) {
    case IVariant::TNull:
        return "null";
    case IVariant::TBool:
        return v.toBool() ? "bool true" : "bool false";
    case IVariant::TChar:
        return formatString(32, "char %u", static_cast<unsigned>(static_cast<unsigned char>(v.toChar())));
    case IVariant::TShort:
        return formatString(32, "short %d", v.toShort());
    case IVariant::TInt:
        return formatString(32, "long %d", v.toInt());
    case IVariant::TInt64:
        return formatString(48, "longlong %lld", v.toLongLong());
    case IVariant::TFloat:
        return "float " + numberText(v.toFloat(), true);
    case IVariant::TDouble:
        return "double " + numberText(v.toDouble(), false);
    case IVariant::TString:
        return "string " + quotedText(v.toStringRef());
    case IVariant::TBlob: {
        const Blob& bytes = v.toBlobRef();
        // The length stands before the hex digits: the bytes 0A FF give "blob 2:0aff", and an
        // empty blob gives "blob 0:".
        return formatString(32, "blob %zu:", bytes.size()) + hexOfBlob(bytes);
    }
    case IVariant::TTime:
        return formatString(48, "time %lld", static_cast<long long>(v.toTime().seconds()));
    case IVariant::TDate:
        return "date " + dateText(v.toDate());
    case IVariant::TArray: {
        const VArray& array = v.toVArray();
        TWString out = formatString(32, "vector(%zu) [", array.size());
        for (std::size_t i = 0; i < array.size(); ++i)
            out += (i ? ", " : "") + describeValue(array[i]);
        return out + "]";
    }
    case IVariant::TDictionary: {
        const VDictionary& dict = *v.dictionary();
        TWString out = formatString(32, "map(%zu) {", dict.size());
        bool first = true;
        for (const auto& [key, value] : dict) {
            out += (first ? "" : ", ") + quotedText(key) + ": " + describeValue(value);
            first = false;
        }
        return out + "}";
    }
    default:
        return formatString(32, "type %d", static_cast<int>(v.type()));
    }
}

// Looks at the next tag without consuming it, then reads the value into the matching C++ type. The
// named cases join tag and value with a colon, as in "short:5", and leave strings unquoted; other
// tags go through an IVariant and take describeValue's form.
TWString briefValue(Request& request)
{
    switch (request.peekType()) {
    case Request::TagLongLong: {
        long long v = 0;
        request >> v;
        return formatString(64, "longlong:%lld", v);
    }
    case Request::TagLong: {
        std::int32_t v = 0;
        request >> v;
        return formatString(64, "long:%d", v);
    }
    case Request::TagShort: {
        short v = 0;
        request >> v;
        return formatString(64, "short:%d", v);
    }
    case Request::TagChar: {
        unsigned char v = 0;
        request >> v;
        return formatString(64, "char:%u", v);
    }
    case Request::TagFloat: {
        float v = 0;
        request >> v;
        return "float:" + numberText(v, true);
    }
    case Request::TagDouble: {
        double v = 0;
        request >> v;
        return "double:" + numberText(v, false);
    }
    case Request::TagString: {
        TWString v;
        request >> v;
        return "string:" + escapedText(v);
    }
    case Request::TagBlob: {
        Blob v;
        request >> v;
        return "blob:" + hexOfBlob(v);
    }
    case Request::TagException: {
        // Only a placeholder for the read to fill; its code and text are not shown.
        IException e(ErrorCode::General, "");
        request >> e;
        return formatString(32, "exception:%d:", e.code()) + escapedText(e.message());
    }
    default: {
        IVariant v;
        request >> v;
        return describeValue(v);
    }
    }
}

// The first line is interface::command, followed by one line per value. A value that holds others
// still takes a single line.
std::vector<TWString> describeRequest(Request& request)
{
    std::vector<TWString> lines;
    lines.push_back(escapedText(request.interfaceName()) + "::" + escapedText(request.commandName()));
    while (request.peekType() != Request::TagEnd) {
        IVariant v;
        request >> v;
        lines.push_back(describeValue(v));
    }
    static constexpr std::uint8_t endMarker[4] = {Request::TagEnd, 'E', 'N', 'D'};
    // Peeking left the end tag unread, so exactly four bytes must remain. The size is compared
    // first, which keeps memcmp inside the buffer and also refuses extra bytes behind the marker.
    // On a mismatch the lines gathered so far are lost with the exception.
    if (request.remaining() != sizeof endMarker ||
        std::memcmp(request.data() + request.position(), endMarker, sizeof endMarker) != 0)
        throw IException(NetError::MalformedMessage, "Request values end without the end marker.");
    return lines;
}

} // namespace TW
