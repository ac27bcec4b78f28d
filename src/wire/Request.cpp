/*
 * Builds and reads wire messages: a header with two names, then tagged values, then an end marker.
 * Writers append to m_buffer through appendValue and finalize closes the message; readers take
 * values from m_position on through copyTo. An incoming message enters by setFromBuffer, which
 * checks the header, deciphers a secure message and moves to the first value. Both directions
 * share m_messageByteOrder, which must be set before a number is converted, and m_depth, which
 * decides whether longs, shorts and chars carry a tag, so reader and writer must raise and lower
 * it at the same points.
 */
#include "wire/Request.h"

#include "foundation/AppLog.h"
#include "wire/MessageBuffers.h"
#include "foundation/LimitedLog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace TW {

namespace {

constexpr const char* ReadPastEnd = "MemStorage::Read past end";
constexpr const char* NotValidHeader = "Not valid header on incoming request.";

// Days between day 0 of the Julian day numbers and day 0 of the date values (1899-12-30).
constexpr double DateEpochDay = 2415019.0;

// Tags whose content is preceded by a four-byte length.
bool isCounted(int tag)
{
    return tag == Request::TagString || tag == Request::TagWString || tag == Request::TagBlob;
}

// Counted lengths are big-endian whatever byte order the message states, so they do not go through
// ByteOrder::convert.
std::uint32_t readBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The whole day below the number and the nearest second of the fraction, so that a
// date read and written again keeps its bytes, also before day 0 and at a fraction
// that rounds up to a whole day. A number outside the day range (or NaN) gives the
// empty date.
IDate dateFromDays(double days)
{
    const double sum = days + DateEpochDay;
    // Written as a negation because both comparisons are false for NaN, which must end up here
    // too.
    if (!(sum > static_cast<double>(INT_MIN) && sum < static_cast<double>(INT_MAX)))
        return IDate();
    // Rounds down, not towards zero: a sum of -0.25 is day -1 with 0.75 of a day, second 64800.
    // Truncation would give day 0 and a negative second.
    double whole = std::floor(sum);
    auto second = static_cast<int>(std::lround((sum - whole) * 86400.0));
    // A fraction of 0.999999 is 86399.91 seconds and rounds to 86400, which is second 0 of the
    // next day. Only where there is no next day in range does the min below hold it at 86399.
    if (second >= 86400 && whole + 1 < static_cast<double>(INT_MAX)) {
        whole += 1;
        second = 0;
    }
    return IDate::fromDayNumber(static_cast<int>(whole), std::min(second, 86399));
}

// Leaves the tag check and byte order to the reader of T. readVariant calls it with m_depth at 0,
// so the tag is expected and consumed.
template <class T>
IVariant readAsVariant(Request& r)
{
    T value{};
    r >> value;
    return IVariant(value);
}

// Used for writing and for reading. The limit bounds how deep writeVariant and readVariant call
// themselves, which a message's content would otherwise decide.
[[noreturn]] void throwNestedTooDeep()
{
    throw IException(NetError::MalformedMessage,
                     formatString(128, "Request values nested more than %d levels deep.", Request::MaxNesting));
}

} // namespace

Request::Request()
{
    writeHeader();
}

Request::Request(const TWString& interfaceName, const TWString& commandName, const RequestConnectionPtr& connection)
    : m_connection(connection), m_interfaceName(interfaceName), m_commandName(commandName)
{
    writeHeader();
}

Request::Request(const RequestConnectionPtr& connection) : m_connection(connection)
{
    writeHeader();
}

Request::Request(const TWString& interfaceName, const TWString& commandName, int byteOrder)
    : m_interfaceName(interfaceName), m_commandName(commandName), m_messageByteOrder(byteOrder)
{
    writeHeader();
}

Endpoint Request::getEndpoint() const
{
    return m_connection ? m_connection->remoteEndpoint() : m_destination.value;
}

// A position past the end becomes the end, where the next read throws.
void Request::seek(std::size_t position)
{
    m_position = std::min(position, m_buffer.size());
}

// --- Header ---

void Request::setHeaderField(std::size_t offset, std::uint32_t value)
{
    // The same conversion serves both directions, here and in headerField. The bytes are copied
    // with memcpy, so the buffer needs no alignment, but it must already reach offset + 4.
    const std::uint32_t wire = ByteOrder::convert(value, m_messageByteOrder);
    std::memcpy(m_buffer.data() + offset, &wire, sizeof wire);
}

std::uint32_t Request::headerField(std::size_t offset) const
{
    std::uint32_t wire;
    std::memcpy(&wire, m_buffer.data() + offset, sizeof wire);
    return ByteOrder::convert(wire, m_messageByteOrder);
}

// The byte order is a single byte, so a receiver can read it before it has to convert any number.
// parseConstantHeader takes these four bytes apart again.
void Request::fillMagic(std::uint8_t* destination, bool secure) const
{
    destination[0] = 'T';
    destination[1] = secure ? 'X' : 'W';
    destination[2] = static_cast<std::uint8_t>(m_messageByteOrder);
    destination[3] = m_replyExpected ? 1 : 0;
}

// Replaces the whole buffer, so values written before are lost. The names follow the fixed part
// back to back without terminators; only the lengths at offsets 8 and 12 separate them.
void Request::writeHeader()
{
    m_headerLength = static_cast<std::uint32_t>(HeaderSize + m_interfaceName.size() + m_commandName.size());
    m_buffer.assign(HeaderSize, 0);
    // The message itself is always plain; a secure one is enciphered whole behind an outer header.
    fillMagic(m_buffer.data(), false);
    // Holds just the header's length for now; finalize puts the length of the whole message here.
    setHeaderField(4, m_headerLength);
    setHeaderField(8, static_cast<std::uint32_t>(m_interfaceName.size()));
    setHeaderField(12, static_cast<std::uint32_t>(m_commandName.size()));
    m_buffer.insert(m_buffer.end(), m_interfaceName.begin(), m_interfaceName.end());
    m_buffer.insert(m_buffer.end(), m_commandName.begin(), m_commandName.end());
    m_position = m_buffer.size();
}

// Only the first call has an effect: a second one neither adds another marker nor changes whether
// a reply is expected. Values must be written before it, as the marker closes the message.
void Request::finalize(bool replyExpected)
{
    if (m_finalized)
        return;
    static constexpr std::uint8_t endMarker[4] = {TagEnd, 'E', 'N', 'D'};
    m_buffer.insert(m_buffer.end(), endMarker, endMarker + sizeof endMarker);
    m_finalized = true;
    m_replyExpected = replyExpected;
    // The header was written before the answer to this was known, so the flag is patched in place.
    if (m_buffer.size() > 3)
        m_buffer[3] = replyExpected ? 1 : 0;
    // Taken after the marker was added, so the stated length includes it. The field lies in bytes
    // 4 to 7, hence the check.
    if (m_buffer.size() > 7)
        setHeaderField(4, static_cast<std::uint32_t>(m_buffer.size()));
    m_position = 0;
}

// Starts the message anew with the same names and the machine's byte order. The reply flag keeps
// its last value and goes into the new header.
void Request::resetBuffer()
{
    m_finalized = false;
    m_messageByteOrder = ByteOrder::machine();
    m_depth = 0;
    writeHeader();
}

void Request::resetBuffer(int byteOrder)
{
    resetBuffer();
    m_messageByteOrder = byteOrder;
    // The call above wrote the length fields in the machine's order, so the header is written
    // again in the one asked for.
    writeHeader();
}

// The bytes go in unchanged: they must already be in this message's byte order, and tagged as
// m_depth requires at this point.
Request& Request::appendEncoded(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return *this;
}

void Request::setFromBuffer(const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::vector<std::uint8_t> copy(p, p + size);
    setFromBuffer(std::move(copy));
}

// The caller's vector receives the old buffer in exchange. The swap comes before the checks, so
// when parsing throws, the request already holds the new bytes.
void Request::setFromBuffer(std::vector<std::uint8_t>&& bytes)
{
    m_buffer.swap(bytes);
    m_position = 0;
    m_depth = 0;
    m_finalized = false;
    parseHeader();
    seekToBody();
}

std::uint32_t Request::parseConstantHeader()
{
    if (m_buffer.size() < HeaderSize)
        throw IException(NetError::MalformedMessage, "Invalid size specified for header - too small.");
    if (m_buffer[0] != 'T' || (m_buffer[1] != 'W' && m_buffer[1] != 'X'))
        throw IException(NetError::MalformedMessage, NotValidHeader);
    // Must come before the first headerField call, which converts with this order.
    m_messageByteOrder = m_buffer[2];
    m_replyExpected = m_buffer[3] != 0;
    const std::uint32_t total = headerField(4);
    // The fields up to offset 12 fill 16 bytes, so no message can be shorter.
    if (total <= 15)
        throw IException(NetError::MalformedMessage, "Message size specified is invalid!!!");
    if (total > MaxMessageSize) {
        // A peer writes such a header at will, in a datagram or on a new connection.
        TW_LOG_LIMITED(LogLevel::Error, "Net", "Request", "parseConstantHeader",
                       "Maximum Message Size (" << MaxMessageSize << " bytes) is too small for Request of " << total
                                                << " bytes");
        throw IException(NetError::MalformedMessage, "Maximum message size exceeded!!!");
    }
    return total;
}

// The order matters: the outer header is checked and the buffer cut to its length, then a secure
// message is replaced by its plain content, and only then are the name lengths read, from the
// inner header.
void Request::parseHeader()
{
    trimToStatedLength();
    // Noted before deciphering, which leaves a plain message with 'W' in this place.
    m_secure = m_buffer[1] == 'X';
    if (m_secure)
        decipherMessage();

    const std::uint32_t interfaceLength = headerField(8);
    const std::uint32_t commandLength = headerField(12);
    // Both lengths are bounded before they are added: two huge ones could wrap the 32-bit sum
    // round to a small header that passes the check against the buffer.
    if (interfaceLength > MaxNameSize)
        throw IException(NetError::MalformedMessage, "Maximum interface size exceeded!!!");
    if (commandLength > MaxNameSize)
        throw IException(NetError::MalformedMessage, "Maximum command size exceeded!!!");
    const std::uint32_t headerLength = HeaderSize + interfaceLength + commandLength;
    if (headerLength > m_buffer.size())
        throw IException(ErrorCode::General, ReadPastEnd);
    const char* names = reinterpret_cast<const char*>(m_buffer.data()) + HeaderSize;
    m_interfaceName.assign(names, interfaceLength);
    m_commandName.assign(names + interfaceLength, commandLength);
    m_headerLength = headerLength;
    m_position = headerLength;
}

void Request::decipherMessage()
{
    // A secure message is deciphered with its connection's session key; a request
    // without one cannot read it.
    SecureAlgorithm* cipher = m_connection ? m_connection->sessionCipher() : nullptr;
    if (!cipher)
        throw IException(NetError::NotSecure, "not a secure connection");
    std::vector<std::uint8_t> plain;
    // The outer header is not enciphered; what is deciphered begins behind it.
    cipher->decrypt(m_buffer.data() + HeaderSize, m_buffer.size() - HeaderSize, plain);
    // The inner message is a plain one; an inner secure header would nest without end.
    if (plain.size() < HeaderSize || plain[0] != 'T' || plain[1] != 'W')
        throw IException(NetError::MalformedMessage, NotValidHeader);
    m_buffer.swap(plain);
    // Reads the inner header in turn, so byte order, reply flag and length now come from the
    // message itself and no longer from the outer header.
    trimToStatedLength();
}

void Request::trimToStatedLength()
{
    const std::uint32_t total = parseConstantHeader();
    // The bytes behind the stated length do not belong to the message; a message
    // shorter than it says was cut off.
    if (total > m_buffer.size())
        throw IException(NetError::MalformedMessage,
                         formatString(128, "Incomplete message: %u bytes of %u received.",
                                      static_cast<unsigned>(m_buffer.size()), total));
    // Can only shrink the buffer, as a larger total was refused above. Later checks against the
    // buffer's size are thereby checks against the stated length.
    m_buffer.resize(total);
}

void Request::seekToBody()
{
    // With nothing behind the header the position stays where it is; after parseHeader that is the
    // end.
    if (m_headerLength != 0 && m_headerLength < m_buffer.size())
        m_position = m_headerLength;
}

// --- Raw access ---

std::uint8_t Request::readByte()
{
    if (m_position >= m_buffer.size())
        throw IException(ErrorCode::General, ReadPastEnd);
    return m_buffer[m_position++];
}

// Checks before it copies, so a read that fails leaves the position and the target untouched. With
// n 0 the target may be null, which memcpy does not allow.
void Request::readBytes(void* out, std::size_t n)
{
    if (n > remaining())
        throw IException(ErrorCode::General, ReadPastEnd);
    if (n != 0)
        std::memcpy(out, m_buffer.data() + m_position, n);
    m_position += n;
}

Request::~Request()
{
    MessageBuffers::giveBack(m_buffer);
}

void Request::reserveFor(std::size_t wanted)
{
    if (wanted >= MessageBuffers::MinimumCapacity) {
        // A large message goes into a spare that was written before, if one is kept.
        std::vector<std::uint8_t> spare = MessageBuffers::take(wanted);
        // An empty result of take has no room, so this also tells whether a spare was found. The
        // assignment then fits without another allocation.
        if (spare.capacity() >= wanted) {
            spare.assign(m_buffer.begin(), m_buffer.end());
            m_buffer.swap(spare);
            // After the swap this is the old buffer; if it is large it becomes a spare itself.
            MessageBuffers::giveBack(spare);
            return;
        }
    }
    m_buffer.reserve(wanted);
}

// The one place where values are encoded: tag, big-endian length for counted ones, content.
// Numbers must come already converted to the message's byte order, since the bytes are copied as
// they are.
Request& Request::appendValue(const void* data, int tag, std::size_t size)
{
    // A large value gets room for a few small ones behind it (a page of data and the
    // flag after it), so that they do not move it to a larger buffer.
    constexpr std::size_t kRoomBehind = 256;
    // The 5 bytes are a tag and a length, the most that can precede the content.
    const std::size_t wanted = m_buffer.size() + 5 + size;
    // At least doubles, so that many small values do not move the buffer each time. With room for
    // 1000 bytes and 1001 wanted, max(1257, 2000) reserves 2000; a value of 5000 bytes gets its
    // own size and the extra room instead.
    if (wanted > m_buffer.capacity())
        reserveFor(std::max(wanted + kRoomBehind, 2 * m_buffer.capacity()));
    // Inside a vector these three go without a tag, so two shorts take 5 + 2 * 2 = 9 bytes with
    // the header. copyTo must use the same condition, or reader and writer lose step.
    const bool compact = m_depth > 0 && (tag == TagLong || tag == TagShort || tag == TagChar);
    if (!compact)
        m_buffer.push_back(static_cast<std::uint8_t>(tag));
    if (isCounted(tag)) {
        if (size > UINT32_MAX)
            throw IException(NetError::MalformedMessage, "Value too large for a Request.");
        const auto n = static_cast<std::uint32_t>(size);
        const std::uint8_t length[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                        std::uint8_t(n)};
        m_buffer.insert(m_buffer.end(), length, length + 4);
    }
    if (size != 0) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + size);
    }
    return *this;
}

// With size 0 it takes only the tag and, for a counted value, the length, which it returns; the
// position is then at the content. Otherwise it reads exactly size bytes and returns size.
std::uint32_t Request::copyTo(void* buffer, int tag, std::uint32_t size)
{
    const bool compact = m_depth > 0 && (tag == TagLong || tag == TagShort || tag == TagChar);
    if (!compact) {
        // The tag is consumed even when it does not match, so after a mismatch the position is one
        // byte further.
        const int found = readByte();
        if (found != tag)
            throw IException(NetError::TypeMismatch, "Type mismatch in Request::copyTo: expected '" + typeName(tag) +
                                                         "', got '" + typeName(found) + "'");
    }
    std::uint32_t length = 0;
    if (isCounted(tag)) {
        // A cut-off length must not read as an empty value.
        if (remaining() < 4)
            throw IException(ErrorCode::General, ReadPastEnd);
        length = readBigEndian32(m_buffer.data() + m_position);
        m_position += 4;
    }
    if (size == 0)
        return length;
    readBytes(buffer, size);
    return size;
}

// Gives 0 at the end of the buffer. Among untagged vector elements the byte found is content, not
// a tag.
int Request::peekType() const
{
    return m_position < m_buffer.size() ? m_buffer[m_position] : 0;
}

// Does not move the position. An answer of 0 may mean an empty value, another kind of value or a
// cut-off length; checkedCountedLength tells these apart.
std::uint32_t Request::peekLength() const
{
    if (remaining() <= 4 || !isCounted(m_buffer[m_position]))
        return 0;
    return readBigEndian32(m_buffer.data() + m_position + 1);
}

// Lets a reader learn the length before it allocates: the whole value is known to be in the
// buffer, and nothing has been consumed.
std::uint32_t Request::checkedCountedLength(int tag)
{
    const std::uint32_t length = peekLength();
    if (peekType() != tag) {
        copyTo(nullptr, tag, 0); // throws the mismatch, or past the end
        throw IException(ErrorCode::General, ReadPastEnd);
    }
    // Added in 64 bits: a length of 4294967295 plus 5 would wrap to 4 in 32 bits and pass. A
    // cut-off length, for which peekLength gave 0, also fails here because fewer than 5 bytes
    // remain.
    if (std::uint64_t(length) + 5 > remaining())
        throw IException(ErrorCode::General, ReadPastEnd);
    return length;
}

// The table is indexed by the tag's value, so a name has to stand at its tag's own number.
TWString Request::typeName(int tag)
{
    static const char* const names[] = {"unknown", "longlong", "long",      "short", "char", "float",
                                        "double",  "string",   "wstring",   "blob",  "vector", "map",
                                        "other",   "exception", "null",     "end",   "date", "time"};
    if (tag >= 0 && tag < static_cast<int>(std::size(names)))
        return names[tag];
    if (tag == TagMax)
        return "max";
    return formatString(128, "error: unknown type(%d)", tag);
}

// --- Collections ---

Request& Request::writeVectorHeader(std::size_t count)
{
    if (count > UINT32_MAX)
        throw IException(NetError::MalformedMessage, "Value too large for a Request.");
    const std::uint32_t wire = ByteOrder::convert(static_cast<std::uint32_t>(count), m_messageByteOrder);
    appendValue(&wire, TagVector, sizeof wire);
    // From here on longs, shorts and chars are written without tags, until endVector or a
    // DepthRestore takes the level back.
    ++m_depth;
    return *this;
}

Request& Request::writeMapHeader(std::size_t count)
{
    if (count > UINT32_MAX)
        throw IException(NetError::MalformedMessage, "Value too large for a Request.");
    // A map does not raise m_depth, so no endVector belongs to it.
    return writeNumber(TagMap, static_cast<std::uint32_t>(count));
}

std::uint32_t Request::readVectorHeader()
{
    std::uint32_t count;
    readNumber(TagVector, count);
    // An element takes at least one byte, so a larger count cannot be true. Callers may loop over
    // the count, and m_depth is still unchanged when this throws.
    if (count > remaining())
        throw IException(ErrorCode::General, ReadPastEnd);
    ++m_depth;
    return count;
}

std::uint32_t Request::readMapHeader(std::size_t minimumEntryBytes)
{
    std::uint32_t count;
    readNumber(TagMap, count);
    // Divides instead of multiplying, so a huge count cannot overflow; minimumEntryBytes must not
    // be 0. With 60 bytes left and 6 an entry, up to 10 entries pass.
    if (count > remaining() / minimumEntryBytes)
        throw IException(ErrorCode::General, ReadPastEnd);
    return count;
}

Request& Request::endVector()
{
    if (m_depth > 0)
        --m_depth;
    return *this;
}

void Request::throwUnreadableElement() const
{
    throw IException(NetError::TypeMismatch, formatString(160, "Unreadable vector element of type '%s' at offset %u.",
                                                          typeName(peekType()).c_str(),
                                                          static_cast<unsigned>(m_position)));
}

// The four bytes are handed over as they travelled, without conversion to the machine's order.
Request& Request::readRawLong(std::int32_t& value)
{
    copyTo(&value, TagLong, sizeof value);
    return *this;
}

// --- Typed values ---

Request& Request::operator<<(bool v)
{
    // A bool has no tag of its own and shares TagChar, which is why readVariant has to tell the
    // two apart by value.
    const std::uint8_t byte = v ? 1 : 0;
    return appendValue(&byte, TagChar, 1);
}

Request& Request::operator>>(bool& v)
{
    std::uint8_t byte;
    copyTo(&byte, TagChar, 1);
    v = byte != 0;
    return *this;
}

Request& Request::operator<<(const char* v)
{
    // A null pointer is written as an empty text.
    const std::string_view text = v ? std::string_view(v) : std::string_view();
    return appendValue(text.data(), TagString, text.size());
}

Request& Request::operator<<(const IDate& v)
{
    // Computed in floating point: day numbers near the ends of the int range must not overflow.
    const double days = static_cast<double>(v.dayNumber()) - DateEpochDay + v.secondOfDay() / 86400.0;
    // Noon of day 2415020 travels as 2415020 - 2415019 + 0.5 = 1.5; dateFromDays adds the same day
    // back.
    return writeNumber(TagDate, days);
}

Request& Request::operator>>(IDate& v)
{
    double days;
    readNumber(TagDate, days);
    v = dateFromDays(days);
    return *this;
}

Request& Request::operator<<(const ITime& v)
{
    return writeNumber(TagTime, static_cast<std::uint32_t>(v.seconds()));
}

Request& Request::operator>>(ITime& v)
{
    switch (peekType()) {
    case TagLong:
    case TagTime: {
        // The tag is read here even inside a vector: this reader has already looked at it.
        ++m_position;
        std::uint32_t wire;
        readBytes(&wire, sizeof wire);
        v.setSeconds(ByteOrder::convert(wire, m_messageByteOrder));
        break;
    }
    case TagTime64: {
        ++m_position;
        std::int64_t wire;
        readBytes(&wire, sizeof wire);
        v.setSeconds(ByteOrder::convert(wire, m_messageByteOrder));
        break;
    }
    // Another tag leaves both the value and the position as they were, so the next read meets the
    // same tag.
    default:
        break;
    }
    return *this;
}

Request& Request::operator<<(const IException& v)
{
    // The tag has no content of its own: code and text follow as ordinary values. Inside a vector
    // the code would lose its tag.
    appendValue(nullptr, TagException, 0);
    return *this << static_cast<std::int32_t>(v.code()) << v.message();
}

Request& Request::operator>>(IException& v)
{
    copyTo(nullptr, TagException, 0);
    std::int32_t code;
    TWString message;
    *this >> code >> message;
    v = IException::fromPeer(code, message);
    return *this;
}

IException Request::getException()
{
    // Asking without an exception is answered with an error value, not a throw. Otherwise the
    // exception is read, which moves the position past it.
    if (!isException())
        return IException(ErrorCode::General, "No exception in Request, but getException called.");
    IException e(ErrorCode::General, "");
    *this >> e;
    return e;
}

// --- Generic values ---

Request& Request::operator<<(const IVariant& v)
{
    writeVariant(v, 0);
    return *this;
}

Request& Request::operator<<(const VDictionary& v)
{
    DepthRestore restore(*this);
    writeMapHeader(v.size());
    for (const auto& [key, value] : v)
        *this << key << value;
    return *this;
}

void Request::writeVariant(const IVariant& v, int nesting)
{
    DepthRestore restore(*this);
    // A generic value carries its tag even inside a vector, since its reader knows no types. The
    // depth outside is put back on return, which is also why the array case below needs no
    // endVector.
    m_depth = 0;
    switch (v.type()) {
    case IVariant::TNull:
        appendValue(nullptr, TagNull, 0);
        break;
    case IVariant::TBool:
        *this << v.toBool();
        break;
    case IVariant::TChar:
        *this << v.toChar();
        break;
    case IVariant::TShort:
        *this << v.toShort();
        break;
    case IVariant::TInt:
        *this << static_cast<std::int32_t>(v.toInt());
        break;
    case IVariant::TDouble:
        *this << v.toDouble();
        break;
    case IVariant::TString:
        *this << v.toStringRef();
        break;
    case IVariant::TTime:
        *this << v.toTime();
        break;
    case IVariant::TDate:
        *this << v.toDate();
        break;
    case IVariant::TBlob:
        *this << v.toBlobRef();
        break;
    case IVariant::TFloat:
        *this << v.toFloat();
        break;
    case IVariant::TDictionary: {
        // Tested before the header is written. Levels 0 to MaxNesting - 1 are allowed, the same as
        // in readVariant.
        if (nesting >= MaxNesting)
            throwNestedTooDeep();
        const VDictionary& dict = *v.dictionary();
        writeMapHeader(dict.size());
        for (const auto& [key, value] : dict) {
            *this << key;
            writeVariant(value, nesting + 1);
        }
        break;
    }
    case IVariant::TArray: {
        if (nesting >= MaxNesting)
            throwNestedTooDeep();
        const VArray& array = v.toVArray();
        writeVectorHeader(array.size());
        for (const IVariant& e : array)
            writeVariant(e, nesting + 1);
        break;
    }
    case IVariant::TInt64:
        *this << static_cast<long long>(v.toLongLong());
        break;
    default:
        throw IException(NetError::TypeMismatch, "Unknown variant type in Request streaming operator<<.");
    }
}

Request& Request::operator>>(IVariant& v)
{
    // Assigned only once the whole value was read, so a failed read leaves v as it was.
    v = readVariant(0);
    return *this;
}

Request& Request::operator>>(VDictionary& v)
{
    // Reads straight into the caller's dictionary, so entries read before a failure stay in it.
    // The overload for a counted pointer fills a new one and replaces v only at the end.
    readDictionaryEntries(v, 0);
    return *this;
}

Request& Request::operator>>(CountedPointer<VDictionary>& v)
{
    auto dict = makeCounted<VDictionary>();
    readDictionaryEntries(*dict, 0);
    v = dict;
    return *this;
}

void Request::readDictionaryEntries(VDictionary& dict, int nesting)
{
    DepthRestore restore(*this);
    // Entries are added to what the dictionary holds: a key already there keeps its value.
    const std::uint32_t count = readMapHeader();
    auto& entries = dict.map();
    auto hint = entries.end();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Key and value are read in separate statements because the order in which arguments are
        // evaluated is not fixed, while the order in the message is.
        TWString key;
        *this >> key;
        IVariant value = readVariant(nesting + 1);
        // The hint is the place behind the last entry, so keys that arrive sorted go in without a
        // search; others still find their place. When a key occurs twice in the message, the first
        // value stays.
        hint = std::next(entries.emplace_hint(hint, std::move(key), std::move(value)));
    }
}

IVariant Request::readVariant(int nesting)
{
    DepthRestore restore(*this);
    m_depth = 0;
    switch (peekType()) {
    case TagLongLong:
        return readAsVariant<long long>(*this);
    case TagLong:
        return readAsVariant<std::int32_t>(*this);
    case TagShort:
        return readAsVariant<short>(*this);
    case TagChar: {
        std::uint8_t x;
        *this >> x;
        // A bool and a char look alike on the wire: 0 and 1 come back as a bool, so a char of
        // value 1 does not return as a char.
        if (x <= 1)
            return IVariant(x == 1);
        return IVariant(static_cast<char>(x));
    }
    case TagFloat:
        return readAsVariant<float>(*this);
    case TagDouble:
        return readAsVariant<double>(*this);
    case TagString: {
        auto text = std::make_unique<TWString>();
        *this >> *text;
        IVariant result;
        // The text is handed over by its pointer, so a long one is not copied again; blobs and
        // arrays go the same way.
        result.adoptString(std::move(text));
        return result;
    }
    case TagBlob: {
        auto bytes = std::make_unique<Blob>();
        *this >> *bytes;
        IVariant result;
        result.adoptBlob(std::move(bytes));
        return result;
    }
    case TagVector: {
        if (nesting >= MaxNesting)
            throwNestedTooDeep();
        const std::uint32_t count = readVectorHeader();
        auto array = std::make_unique<VArray>();
        // The array grows as elements are really read, so a large count alone reserves no memory.
        for (std::uint32_t i = 0; i < count; ++i)
            array->push_back(readVariant(nesting + 1));
        IVariant result;
        result.adoptVArray(std::move(array));
        return result;
    }
    case TagMap: {
        if (nesting >= MaxNesting)
            throwNestedTooDeep();
        auto dict = makeCounted<VDictionary>();
        // Passed on without adding 1, because readDictionaryEntries adds it for the values.
        readDictionaryEntries(*dict, nesting);
        return IVariant(dict);
    }
    case TagNull:
        // A null is its tag alone, so skipping one byte reads it.
        ++m_position;
        return IVariant();
    case TagDate:
        return readAsVariant<IDate>(*this);
    case TagTime:
        return readAsVariant<ITime>(*this);
    default:
        throw IException(NetError::TypeMismatch, "Unknown variant type in Request streaming operator>>.");
    }
}

} // namespace TW
