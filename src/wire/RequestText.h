#pragma once
// Requests as text, one generic value a line, for tools and logs:
//   null, bool true, char 200, short -3, long 258, longlong 7, float 1.10000002,
//   double 0.10000000000000001, string "a\"b\x09", blob 2:00ff, time 4294967295,
//   date 2023-03-15 06:00:00, vector(2) [long 1, long 2], map(1) {"k": null}
// Text bytes outside printable ASCII, the quote and the backslash are escaped.
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "wire/Request.h"

#include <vector>

namespace TW {

TWString describeValue(const IVariant& value);
// "INTERFACE::COMMAND", then every value of the received request read generically.
// Throws what reading throws, and 3072 when the values do not end with the end marker.
std::vector<TWString> describeRequest(Request& request);
// The next value of the request, read by its own tag, as "TYPE:VALUE": long:258,
// string:hello (escaped as above), blob:00ff, double:0.5, exception:3074:text; other
// kinds as their generic description.
TWString briefValue(Request& request);
// Bytes with the escapes above (no quotes around them).
TWString escapedText(const TWString& text);
// A blob's bytes as two lower-case hex digits each: 00ff.
TWString hexOfBlob(const Blob& bytes);

} // namespace TW
