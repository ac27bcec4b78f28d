#pragma once
// One message of the request protocol: a 16-byte header, the interface and command
// names, tagged values and an end marker, held in the request's own byte buffer.
// Writers append values; readers take them in order from the read position and
// check every tag. Numbers travel in the sender's byte order, which the header
// announces; the lengths of strings and blobs always travel most significant byte
// first.
#include "foundation/CountedBody.h"
#include "foundation/IException.h"
#include "foundation/TWString.h"
#include "foundation/Time.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"
#include "foundation/ByteOrder.h"
#include "wire/Endpoint.h"
#include "wire/IRequestConnection.h"
#include "wire/NetError.h"

#include <functional>
#include <span>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace TW {

class Request {
public:
    enum Tag : int {
        TagUnknown = 0,
        TagLongLong = 1,
        TagLong = 2,
        TagShort = 3,
        TagChar = 4,
        TagFloat = 5,
        TagDouble = 6,
        TagString = 7,
        TagWString = 8,
        TagBlob = 9,
        TagVector = 10,
        TagMap = 11,
        TagOther = 12,
        TagException = 13,
        TagNull = 14,
        TagEnd = 15,
        TagDate = 16,
        TagTime = 17,
        TagTime64 = 18, // read by the time reader only
        TagMax = 255,
    };

    static constexpr std::uint32_t HeaderSize = 16;
    static constexpr std::uint32_t MaxMessageSize = 33554432;
    static constexpr std::uint32_t MaxNameSize = 128;
    static constexpr std::uint32_t MaxDatagramSize = 512;
    // Collections inside one generic value; deeper ones would exhaust the stack.
    static constexpr int MaxNesting = 64;

    // An empty request for receiving a message.
    Request();
    // A request to build; byteOrder lets a message be written in either order.
    Request(const TWString& interfaceName, const TWString& commandName, int byteOrder = ByteOrder::machine());
    // Bound to a connection: to send, or (empty names) to receive.
    Request(const TWString& interfaceName, const TWString& commandName, const RequestConnectionPtr& connection);
    explicit Request(const RequestConnectionPtr& connection);
    // A copy has an empty destination.
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;
    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept = default;
    // A large buffer is kept as a spare for the next large message (MessageBuffers).
    virtual ~Request();

    const TWString& interfaceName() const { return m_interfaceName; }
    const TWString& commandName() const { return m_commandName; }
    // Where the values begin: 16 + the two name lengths.
    std::uint32_t headerLength() const { return m_headerLength; }
    int messageByteOrder() const { return m_messageByteOrder; }
    bool replyExpected() const { return m_replyExpected; }
    bool isSecure() const { return m_secure; }
    void setSecure(bool secure) { m_secure = secure; }
    bool isFinalized() const { return m_finalized; }
    int depth() const { return m_depth; }

    // Seconds to wait for a reply; -1 reads it without waiting first.
    int timeout() const { return m_timeout; }
    void setTimeout(int seconds) { m_timeout = seconds; }
    const RequestConnectionPtr& connection() const { return m_connection; }
    void setConnection(const RequestConnectionPtr& connection) { m_connection = connection; }
    bool throughTunnel() const { return m_throughTunnel; }
    void setThroughTunnel(bool on) { m_throughTunnel = on; }
    void setDestination(const Endpoint& destination) { m_destination.value = destination; }
    // The connection's remote endpoint, or the destination without a connection.
    Endpoint getEndpoint() const;

    // --- Sending and receiving on the connection ---

    // Finalises with wait as the reply flag, sends (holding the connection's lock when
    // asked until the reply is read) and, with wait, reads the reply into this request.
    // A reply whose first value is an exception throws it.
    void invoke(const RequestConnectionPtr& connection, bool waitForResponse, bool lockConnection);
    void invoke(bool waitForResponse, bool lockConnection) { invoke(m_connection, waitForResponse, lockConnection); }
    void sendOneWay() { invoke(m_connection, false, true); }
    // Without a connection only finalises.
    virtual void send(const RequestConnectionPtr& connection);
    virtual void send() { send(m_connection); }
    // Reads one whole message from the connection; false (the connection dropped)
    // when none could be read. A reply the session key does not open makes invoke
    // throw the cipher's failure (7170) instead of 3078.
    virtual bool getNextMessage();
    // Reads and checks the 16 header bytes; false when they are refused.
    virtual bool getMessageHeader();
    // Whether the next bytes on the connection begin a message of this format.
    bool isTWRequest();
    // Finalises without the reply flag and lends the message's bytes.
    std::span<const std::uint8_t> toBlob();

    // Senders of the secure and tunnelled paths, installed by the layers that have
    // them; until then such requests fail before anything is sent.
    using PathSender = std::function<void(Request&)>;
    static void setSecureSender(PathSender sender);
    static void setTunnelSender(PathSender sender);

    const std::vector<std::uint8_t>& buffer() const { return m_buffer; }
    const std::uint8_t* data() const { return m_buffer.data(); }
    std::size_t size() const { return m_buffer.size(); }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_buffer.size() - m_position; }
    void seek(std::size_t position);

    // --- Building, finalising and taking a received message ---

    // Sizes the buffer to the header and names and writes them; the total length
    // holds the header length until the request is finalised.
    void writeHeader();
    // 'T', 'X' or 'W', the message byte order, the reply flag.
    void fillMagic(std::uint8_t* destination, bool secure) const;
    // Appends the end marker and writes the reply flag and the total length; the
    // position moves to 0. Only the first call changes anything.
    void finalize(bool replyExpected);
    // Empties the buffer and writes the header placeholder again, in this machine's order.
    void resetBuffer();
    // The same, for a reply written in the given byte order (a servant that hands
    // values back as they came).
    void resetBuffer(int byteOrder);
    // Appends values already encoded in this message's byte order.
    Request& appendEncoded(std::span<const std::uint8_t> bytes);
    // Takes a received message (copied, or moved in) and positions the reader
    // behind the names.
    void setFromBuffer(const void* bytes, std::size_t size);
    void setFromBuffer(std::vector<std::uint8_t>&& bytes);
    // Checks the first 16 bytes of the buffer and returns the total length.
    std::uint32_t parseConstantHeader();
    // Checks the header of the whole message in the buffer and reads the names.
    void parseHeader();
    // Moves the position to the first value.
    void seekToBody();

    // --- Values ---

    // Tag byte (left out for tags 2, 3, 4 inside a vector), for tags 7, 8, 9 the
    // length most significant byte first, then size bytes of data.
    Request& appendValue(const void* data, int tag, std::size_t size);
    // Reads and checks the tag (not for tags 2, 3, 4 inside a vector); for tags 7,
    // 8, 9 the length. With size non-zero it reads size bytes into buffer and
    // returns size; with size 0 it returns the length (0 for other tags).
    std::uint32_t copyTo(void* buffer, int tag, std::uint32_t size);
    // The tag at the read position, 0 at the end of the message.
    int peekType() const;
    // The length of the string, wide string or blob at the read position; 0 when
    // there is none.
    std::uint32_t peekLength() const;
    bool isException() const { return peekType() == TagException; }
    // The exception at the read position, or code 1 "No exception in Request, but
    // getException called." when there is none.
    IException getException();
    // "unknown", the tag names, "max", or "error: unknown type(n)".
    static TWString typeName(int tag);

    // Collections written or read element by element: the vector header (tag 10 and
    // the count) takes the elements one level deeper until endVector; a map header
    // (tag 11 and the count) is followed by key string and value per entry.
    Request& writeVectorHeader(std::size_t count);
    Request& writeMapHeader(std::size_t count);
    // The count, checked against the bytes that remain (every element takes one at least).
    std::uint32_t readVectorHeader();
    std::uint32_t readMapHeader() { return readMapHeader(6); }
    // The same, for entries of at least that many bytes.
    std::uint32_t readMapHeader(std::size_t minimumEntryBytes);
    Request& endVector();

    // A long read as sent, without the byte-order conversion.
    Request& readRawLong(std::int32_t& value);

    Request& operator<<(bool v);
    Request& operator<<(char v) { return writeNumber(TagChar, v); }
    Request& operator<<(signed char v) { return writeNumber(TagChar, v); }
    Request& operator<<(unsigned char v) { return writeNumber(TagChar, v); }
    Request& operator<<(short v) { return writeNumber(TagShort, v); }
    Request& operator<<(unsigned short v) { return writeNumber(TagShort, v); }
    // 32-bit values are the protocol's "long".
    Request& operator<<(int v) { return writeNumber(TagLong, v); }
    Request& operator<<(unsigned int v) { return writeNumber(TagLong, v); }
    // long is 64 bits here and travels as a "longlong".
    Request& operator<<(long v) { return writeNumber(TagLongLong, v); }
    Request& operator<<(unsigned long v) { return writeNumber(TagLongLong, v); }
    Request& operator<<(long long v) { return writeNumber(TagLongLong, v); }
    Request& operator<<(unsigned long long v) { return writeNumber(TagLongLong, v); }
    Request& operator<<(float v) { return writeNumber(TagFloat, v); }
    Request& operator<<(double v) { return writeNumber(TagDouble, v); }
    Request& operator<<(const char* v);
    Request& operator<<(const std::string& v) { return appendValue(v.data(), TagString, v.size()); }
    Request& operator<<(std::string_view v) { return appendValue(v.data(), TagString, v.size()); }
    Request& operator<<(const Blob& v) { return appendValue(v.data(), TagBlob, v.size()); }
    Request& operator<<(const IDate& v);
    Request& operator<<(const ITime& v);
    Request& operator<<(const IVariant& v);
    Request& operator<<(const VDictionary& v);
    Request& operator<<(const IException& v);
    // Other pointers would turn into bools.
    template <class T>
    Request& operator<<(const T*) = delete;

    Request& operator>>(bool& v);
    Request& operator>>(char& v) { return readNumber(TagChar, v); }
    Request& operator>>(signed char& v) { return readNumber(TagChar, v); }
    Request& operator>>(unsigned char& v) { return readNumber(TagChar, v); }
    Request& operator>>(short& v) { return readNumber(TagShort, v); }
    Request& operator>>(unsigned short& v) { return readNumber(TagShort, v); }
    Request& operator>>(int& v) { return readNumber(TagLong, v); }
    Request& operator>>(unsigned int& v) { return readNumber(TagLong, v); }
    Request& operator>>(long& v) { return readNumber(TagLongLong, v); }
    Request& operator>>(unsigned long& v) { return readNumber(TagLongLong, v); }
    Request& operator>>(long long& v) { return readNumber(TagLongLong, v); }
    Request& operator>>(unsigned long long& v) { return readNumber(TagLongLong, v); }
    Request& operator>>(float& v) { return readNumber(TagFloat, v); }
    Request& operator>>(double& v) { return readNumber(TagDouble, v); }
    Request& operator>>(std::string& v) { return readCounted(TagString, v); }
    Request& operator>>(Blob& v) { return readCounted(TagBlob, v); }
    Request& operator>>(IDate& v);
    // Tag 2 or 17 (zero-extended) or 18; any other tag leaves the time unchanged.
    Request& operator>>(ITime& v);
    Request& operator>>(IVariant& v);
    Request& operator>>(VDictionary& v);
    // A newly created dictionary.
    Request& operator>>(CountedPointer<VDictionary>& v);
    Request& operator>>(IException& v);

    // Vectors, lists and sets of any type that has its own << and >>: tag 10 and the
    // count, then the elements one level deeper (so longs, shorts and chars lose their
    // tags). A set is written in its own order, ascending for numbers.
    template <class T, class A>
    Request& operator<<(const std::vector<T, A>& v) { return writeCollection(v); }
    template <class T, class A>
    Request& operator<<(const std::list<T, A>& v) { return writeCollection(v); }
    template <class T, class C, class A>
    Request& operator<<(const std::set<T, C, A>& v) { return writeCollection(v); }
    // A received vector or list replaces the target's contents; on a failure the
    // elements read so far stay.
    template <class T, class A>
    Request& operator>>(std::vector<T, A>& v)
    {
        v.clear();
        return readCollection<T>([&v](T&& e) { v.push_back(std::move(e)); });
    }
    template <class T, class A>
    Request& operator>>(std::list<T, A>& v)
    {
        v.clear();
        return readCollection<T>([&v](T&& e) { v.push_back(std::move(e)); });
    }
    // A received set is added to the target, which is not emptied first.
    template <class T, class C, class A>
    Request& operator>>(std::set<T, C, A>& v)
    {
        auto hint = v.end();
        return readCollection<T>([&v, &hint](T&& e) { hint = std::next(v.insert(hint, std::move(e))); });
    }

    // Maps: tag 11 and the count, then key and value per entry in key order, each with
    // its tag (unless the map lies inside a vector). Text keys travel as strings.
    template <class K, class V, class C, class A>
    Request& operator<<(const std::map<K, V, C, A>& m)
    {
        writeMapHeader(m.size());
        for (const auto& [key, value] : m) {
            if constexpr (std::is_convertible_v<const K&, std::string_view>)
                *this << std::string_view(key);
            else
                *this << key;
            *this << value;
        }
        return *this;
    }
    // A received map is added entry by entry to the target, which is not emptied
    // first: a key already present keeps its value. Each entry goes in behind the
    // previous one, so a stream in key order inserts in linear time.
    template <class K, class V, class C, class A>
    Request& operator>>(std::map<K, V, C, A>& m)
    {
        // A text key takes five bytes at least, any key one; every value one more.
        const std::uint32_t count =
            readMapHeader(std::is_convertible_v<const K&, std::string_view> ? 6 : 2);
        auto hint = m.end();
        for (std::uint32_t i = 0; i < count; ++i) {
            K key{};
            V value{};
            *this >> key >> value;
            hint = std::next(m.emplace_hint(hint, std::move(key), std::move(value)));
        }
        return *this;
    }

protected:
    std::vector<std::uint8_t>& mutableBuffer() { return m_buffer; }
    // Grows the buffer of an incoming message of total bytes to size: its capacity
    // grows geometrically (never past the total), and each growth of it is held first
    // against the connection's room for incoming messages. False, the buffer unchanged,
    // when there is no room. The room stays held until the request goes, reads its next
    // message or gives it back: a request being served holds what it came in.
    bool growIncoming(std::size_t size, std::size_t total);
    // Gives back the room the incoming message held.
    void releaseIncoming() { m_held.release(); }
    // Forgets the room held without giving it back: the caller holds it from now on.
    std::size_t giveUpHeldIncoming()
    {
        m_held.connection = nullptr;
        return std::exchange(m_held.bytes, 0);
    }
    std::size_t heldIncoming() const { return m_held.bytes; }

private:
    // Puts the nesting depth back as it was when the scope began, also when a value throws.
    class DepthRestore {
    public:
        explicit DepthRestore(Request& r) : m_request(r), m_saved(r.m_depth) {}
        ~DepthRestore() { m_request.m_depth = m_saved; }
        DepthRestore(const DepthRestore&) = delete;
        DepthRestore& operator=(const DepthRestore&) = delete;

    private:
        Request& m_request;
        int m_saved;
    };

    template <class T>
    Request& writeNumber(int tag, T value)
    {
        const T wire = ByteOrder::convert(value, m_messageByteOrder);
        return appendValue(&wire, tag, sizeof wire);
    }
    template <class T>
    Request& readNumber(int tag, T& value)
    {
        T wire;
        copyTo(&wire, tag, sizeof wire);
        value = ByteOrder::convert(wire, m_messageByteOrder);
        return *this;
    }
    // A string or blob: its length is checked against what remains before the
    // target is sized.
    template <class S>
    Request& readCounted(int tag, S& out)
    {
        const std::uint32_t length = checkedCountedLength(tag);
        // Copied once, straight from behind the tag and the length (checked above).
        const auto* from = reinterpret_cast<const typename S::value_type*>(m_buffer.data() + m_position + 5);
        out.assign(from, from + length);
        m_position += 5 + std::size_t{length};
        return *this;
    }
    std::uint32_t checkedCountedLength(int tag);

    template <class C>
    Request& writeCollection(const C& c)
    {
        DepthRestore restore(*this);
        writeVectorHeader(c.size());
        for (const auto& e : c)
            *this << e;
        return *this;
    }
    template <class T, class Add>
    Request& readCollection(Add add)
    {
        DepthRestore restore(*this);
        const std::uint32_t count = readVectorHeader();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t before = m_position;
            T element{};
            *this >> element;
            // An element that takes no bytes (a time reader facing another tag) would
            // let a forged count spin without end.
            if (m_position == before)
                throwUnreadableElement();
            add(std::move(element));
        }
        return *this;
    }
    [[noreturn]] void throwUnreadableElement() const;

    void writeVariant(const IVariant& v, int nesting);
    IVariant readVariant(int nesting);
    void readDictionaryEntries(VDictionary& dict, int nesting);
    std::uint8_t readByte();
    void readBytes(void* out, std::size_t n);
    void setHeaderField(std::size_t offset, std::uint32_t value);
    std::uint32_t headerField(std::size_t offset) const;

    // A member whose copies start empty.
    template <class T>
    struct NotCopied {
        NotCopied() = default;
        NotCopied(const NotCopied&) {}
        NotCopied(NotCopied&&) noexcept = default;
        NotCopied& operator=(const NotCopied&) { return *this; }
        NotCopied& operator=(NotCopied&&) noexcept = default;
        T value{};
    };

    // Replaces a secure message in the buffer by the plain one inside it; the secure
    // flag stays set, so an answer goes back enciphered.
    void decipherMessage();
    // Checks the header in the buffer and cuts the buffer to the length it states.
    void trimToStatedLength();
    void secureSend();
    void sendThroughProxy();
    // Room for the bytes given in all, a large message's in a spare buffer when one is kept.
    void reserveFor(std::size_t wanted);
    // Reads the body behind the header, its growth held against the connection's room
    // for incoming messages.
    void readBody(std::uint32_t total);

    // Room of a connection's budget for incoming messages that this request holds;
    // never copied, moved with the request.
    struct HeldRoom {
        RequestConnectionPtr connection;
        std::size_t bytes = 0;
        HeldRoom() = default;
        HeldRoom(const HeldRoom&) { }
        HeldRoom(HeldRoom&& other) noexcept
            : connection(std::move(other.connection)), bytes(std::exchange(other.bytes, 0))
        {
        }
        HeldRoom& operator=(const HeldRoom&)
        {
            release();
            return *this;
        }
        HeldRoom& operator=(HeldRoom&& other) noexcept
        {
            if (this != &other) {
                release();
                connection = std::move(other.connection);
                bytes = std::exchange(other.bytes, 0);
            }
            return *this;
        }
        ~HeldRoom() { release(); }
        void release() noexcept;
    };

    RequestConnectionPtr m_connection;
    TWString m_interfaceName;
    TWString m_commandName;
    int m_messageByteOrder = ByteOrder::machine();
    bool m_replyExpected = false;
    int m_depth = 0;
    bool m_finalized = false;
    bool m_secure = false;
    std::uint32_t m_headerLength = HeaderSize;
    int m_timeout = 20;
    bool m_throughTunnel = false;
    NotCopied<Endpoint> m_destination;
    // The total a received header announced, read behind it in growing steps.
    std::uint32_t m_announcedTotal = 0;
    // Why the last message could not be read, when the session cipher refused it.
    std::optional<IException> m_cipherFailure;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_position = 0;
    HeldRoom m_held;
};

} // namespace TW
