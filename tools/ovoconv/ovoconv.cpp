// ovoconv: converts class files made by javac (--release 7 or -source/-target 7,
// compiled against stub "java.lang" classes) into Ovo class files.
//
//     ovoconv [-r revision] -o folder file.class...
//
// writes folder/<dotted class name>.twcls for each input. The conversion:
// UTF-8 and name-and-type entries are folded into the references that use them
// (names inline, descriptors as string constants), the pool is renumbered with
// the constants that ldc names first (its operand is one byte), every pool
// operand in the code is rewritten, argument slots are computed from the
// descriptors, "java.lang" becomes "ovo.lang" and '/' becomes '.', constructors
// without arguments are named "(V)V", "ovo.lang.Object" has no super class, and a
// public transient instance field becomes an extern field (flags 0x4001).
// Code stays most significant byte first: the loader rewrites it. Instructions
// the Ovo machine does not execute, exception handlers and interface calls are
// refused with a message naming the method, and so is an input larger than any
// class file (before it is read) or with bytes after the class's end.
#include "ToolCommandLine.h"
#include "foundation/FileSizeLimit.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The constant pool, the fields and the methods with their code fit well inside.
constexpr std::uint64_t kMaxClassFileSize = 16u << 20;

// Refusals raised while reading an input or converting it are thrown from here; main() catches
// them, puts the input's name in front and stops. Because the function never returns, a switch
// case such as tag 11 in read() can end in it without a break.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// A forward-only cursor over a byte vector, reading numbers most significant byte first. It holds
// a reference, so the vector must outlive the reader. m_pos never passes the vector's size,
// because u1() and take() check before they move it, and the subtraction in take() relies on that.
class Reader {
public:
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) { }
    std::uint8_t u1()
    {
        if (m_pos >= m_bytes.size())
            fail("class file ends early");
        return m_bytes[m_pos++];
    }
    std::uint16_t u2() { return static_cast<std::uint16_t>(u1() << 8 | u1()); }
    std::uint32_t u4()
    {
        const std::uint32_t high = u2();
        return high << 16 | u2();
    }
    Bytes take(std::size_t n)
    {
        // Compares with what is left instead of computing m_pos + n, so a huge length from the
        // file cannot wrap around. With 10 bytes and m_pos at 7, n = 3 is accepted and leaves
        // atEnd() true, while n = 4 fails.
        if (n > m_bytes.size() - m_pos)
            fail("class file ends early");
        Bytes out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return out;
    }
    bool atEnd() const { return m_pos == m_bytes.size(); }

private:
    const Bytes& m_bytes;
    std::size_t m_pos = 0;
};

// javac's constant pool entry.
struct JavaConst {
    // Stays 0 for slot 0 and for the second slot of a Long or Double, so an index that lands there
    // is refused by at() and by mapConstant().
    int tag = 0;
    std::string text; // Utf8
    std::uint32_t u = 0; // Integer, Float bits; Class/String: name index; refs: class index
    std::uint64_t wide = 0; // Long, Double bits
    // For tags 9 and 10, a is the class index and b the name-and-type index. For tag 12, a is the
    // name's index and b the descriptor's.
    std::uint16_t a = 0, b = 0;
};

// Fields and methods share this type; a field leaves hasCode false and the code empty. Name and
// descriptor keep javac's spelling, since fieldType() and argumentSlots() read them that way, and
// are only respelled when they enter the new pool. build() patches code in place.
struct Member {
    std::uint16_t flags = 0;
    std::string name, descriptor;
    bool hasCode = false;
    std::uint16_t maxStack = 0, maxLocals = 0;
    Bytes code;
};

// Works on class names and on whole descriptors: "(Ljava/lang/String;I)V" becomes
// "(Lovo.lang.String;I)V". The slashes must be replaced first, because the search below looks for
// the dotted spelling. mapConstant() does not pass string literals through here, so their text
// stays as written.
std::string dotted(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '.';
    // The search resumes at the place just replaced. That ends, because the shorter "ovo.lang."
    // put there does not contain the text being looked for.
    for (std::size_t at = s.find("java.lang."); at != std::string::npos; at = s.find("java.lang.", at))
        s.replace(at, 10, "ovo.lang.");
    return s;
}

// Counts the slots of the declared parameters, without the receiver, which write() adds. Scanning
// starts after '(' and stops at ')'. "(IJ[DLjava/lang/String;)V" gives 1 + 2 + 1 + 1 = 5.
int argumentSlots(const std::string& descriptor)
{
    int slots = 0;
    for (std::size_t i = 1; i < descriptor.size() && descriptor[i] != ')'; ++i) {
        const char c = descriptor[i];
        if (c == 'J' || c == 'D') {
            slots += 2;
        } else if (c == 'L') {
            // Jumps to the ';' so that the letters of the class name are not counted as parameters
            // of their own.
            i = descriptor.find(';', i);
            ++slots;
        } else if (c == '[') {
            // Skips all dimensions and then the element type, since an array is one reference
            // whatever it holds: "[[J" takes one slot, not two.
            while (descriptor[i] == '[')
                ++i;
            if (descriptor[i] == 'L')
                i = descriptor.find(';', i);
            // For a primitive element, i now stands on its letter, and the loop's ++i steps past
            // it.
            ++slots;
        } else if (c != 'V') {
            ++slots;
        }
    }
    return slots;
}

// Gives the type byte that write() stores with each field. Only the first character counts, so
// "[I" and "Ljava/lang/String;" both give 3, as does an empty descriptor.
int fieldType(const std::string& descriptor)
{
    switch (descriptor.empty() ? '?' : descriptor[0]) {
    case 'Z':
        return 4;
    case 'C':
        return 5;
    case 'F':
        return 6;
    case 'D':
        return 7;
    case 'B':
        return 8;
    case 'S':
        return 9;
    case 'I':
        return 10;
    case 'J':
        return 11;
    default:
        return 3;
    }
}

// One entry of the Ovo pool being built.
struct OvoConst {
    int tag = 0;
    std::int32_t i = 0;
    std::int64_t l = 0;
    double d = 0;
    std::string text; // class name, string, member name
    // While the pool is being built this holds the owner's build id plus one, which leaves 0 free
    // to mean this class. write() subtracts the one and looks up the final number.
    std::uint32_t classIndex = 0; // members: index in the new pool (0: this class)
    // A build id without an offset, unlike classIndex, because every member has a descriptor and
    // no "none" value is needed.
    std::uint32_t signature = 0; // members: index of the descriptor string
    // The ordering of m_index, through which add() finds equal entries. All members take part; one
    // added to the struct but left out here would let different constants merge. The tag keeps a
    // class name and a string with the same text apart.
    bool operator<(const OvoConst& o) const
    {
        return std::tie(tag, i, l, d, text, classIndex, signature) <
            std::tie(o.tag, o.i, o.l, o.d, o.text, o.classIndex, o.signature);
    }
};

// Converts one class file per instance: read() must fill the pool and members before build(), and
// build() must assign the numbers before write(). New constants have two identities. The build id
// is the position in m_entries and is fixed when the entry is added; the pool number comes from
// m_number once everything is collected. Code operands and the written file use pool numbers.
class Converter {
public:
    Converter(const Bytes& bytes, std::uint32_t revision) : m_in(bytes), m_revision(revision) { }

    std::string convert(std::string& className)
    {
        read();
        className = dotted(classNameAt(m_this));
        build();
        return write();
    }

private:
    // Checks range and tag together, so a caller that asks for a tag can read the matching members
    // without further tests. The reference stays good because m_pool is not resized once read()
    // has sized it.
    const JavaConst& at(std::uint16_t index, int tag)
    {
        if (index == 0 || index >= m_pool.size() || m_pool[index].tag != tag)
            fail("bad constant index " + std::to_string(index));
        return m_pool[index];
    }
    const std::string& utf8(std::uint16_t index) { return at(index, 1).text; }
    // Two lookups: the class entry's u is the index of a Utf8 entry, which holds the name with
    // slashes.
    std::string classNameAt(std::uint16_t index) { return utf8(static_cast<std::uint16_t>(at(index, 7).u)); }

    void read()
    {
        if (m_in.u4() != 0xCAFEBABE)
            fail("not a class file");
        m_in.u2();
        m_in.u2();
        const std::uint16_t count = m_in.u2();
        m_pool.resize(count);
        // Starts at 1 because slot 0 is unused in the class file format, while the count includes
        // it: a count of 5 means entries 1 to 4.
        for (std::uint16_t i = 1; i < count; ++i) {
            JavaConst& c = m_pool[i];
            c.tag = m_in.u1();
            switch (c.tag) {
            case 1: {
                const std::uint16_t n = m_in.u2();
                const Bytes text = m_in.take(n);
                c.text.assign(text.begin(), text.end());
                break;
            }
            case 3:
            case 4:
                c.u = m_in.u4();
                break;
            case 5:
            case 6: {
                const std::uint64_t high = m_in.u4();
                c.wide = high << 32 | m_in.u4();
                ++i; // takes two entries in javac's pool
                break;
            }
            case 7:
            case 8:
                c.u = m_in.u2();
                break;
            case 9:
            case 10:
            case 12:
                c.a = m_in.u2();
                c.b = m_in.u2();
                break;
            case 11:
                fail("interface method references are not supported");
            default:
                fail("constant tag " + std::to_string(c.tag) + " is not supported");
            }
        }
        m_in.u2(); // access flags
        m_this = m_in.u2();
        m_super = m_in.u2();
        const std::uint16_t interfaces = m_in.u2();
        if (interfaces)
            fail("interfaces are not supported");
        // Names and descriptors are resolved while the members are read, so the pool has to be
        // complete by now.
        m_fields = members(false);
        m_methods = members(true);
        const std::uint16_t attributes = m_in.u2();
        for (std::uint16_t a = 0; a < attributes; ++a) {
            m_in.u2();
            // The class's own attributes are read past and dropped; take() still checks that their
            // length fits in the file.
            m_in.take(m_in.u4());
        }
        if (!m_in.atEnd())
            fail("bytes after the end of the class file");
    }

    // Reads the field table or the method table, which have the same layout. Attributes other than
    // a method's Code are skipped by their length. A method without a Code attribute, such as a
    // native one, keeps hasCode false and write() then takes its locals from the arguments.
    std::vector<Member> members(bool methods)
    {
        std::vector<Member> out(m_in.u2());
        for (Member& m : out) {
            m.flags = m_in.u2();
            m.name = utf8(m_in.u2());
            m.descriptor = utf8(m_in.u2());
            const std::uint16_t attributes = m_in.u2();
            for (std::uint16_t a = 0; a < attributes; ++a) {
                const std::string& name = utf8(m_in.u2());
                const std::uint32_t length = m_in.u4();
                Bytes body = m_in.take(length);
                if (!methods || name != "Code")
                    continue;
                Bytes wrapped = body;
                Reader code(wrapped);
                m.hasCode = true;
                m.maxStack = code.u2();
                m.maxLocals = code.u2();
                m.code = code.take(code.u4());
                // This count follows the code directly. What comes after it in the attribute, such
                // as line numbers, is not looked at.
                if (code.u2() != 0)
                    fail("method " + m.name + ": exception handlers are not supported");
            }
        }
        return out;
    }

    // The length of the JVM instruction at pc; refuses what the Ovo machine does
    // not execute.
    std::size_t instructionLength(const Member& m, std::size_t pc) const
    {
        const Bytes& code = m.code;
        const std::uint8_t op = code[pc];
        auto refuse = [&]() {
            char text[128];
            // snprintf cuts the message off at 127 characters, so a long method name or descriptor
            // can push out the opcode but cannot overrun the buffer.
            std::snprintf(text, sizeof text, "method %s%s: opcode 0x%02X at %zu is not executed by the Ovo machine",
                          m.name.c_str(), m.descriptor.c_str(), op, pc);
            fail(text);
        };
        // Reads with at(), so a switch whose header runs past the code throws std::out_of_range,
        // which main() reports like the other errors.
        auto be32 = [&](std::size_t at) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(code.at(at)) << 24 | code.at(at + 1) << 16 |
                                             code.at(at + 2) << 8 | code.at(at + 3));
        };
        if (op == 0x10 || op == 0x12 || (op >= 0x15 && op <= 0x19) || (op >= 0x36 && op <= 0x3A) || op == 0xBC)
            return 2;
        if (op == 0x11 || op == 0x13 || op == 0x14 || (op >= 0x99 && op <= 0xA7) || (op >= 0xB2 && op <= 0xB8) ||
            op == 0xBB || op == 0xBD || op == 0xC1 || op == 0xC6 || op == 0xC7 || op == 0x84)
            return 3;
        if (op == 0xC5)
            return 4;
        // The wide prefix doubles the operand width of the next instruction. The length covers
        // both: 6 for iinc (prefix, opcode, index, increment), 4 for a load or store (prefix,
        // opcode, index).
        if (op == 0xC4) {
            const std::uint8_t inner = code.at(pc + 1);
            if (inner == 0x84)
                return 6;
            if ((inner >= 0x15 && inner <= 0x19) || (inner >= 0x36 && inner <= 0x3A))
                return 4;
            refuse();
        }
        if (op == 0xAA || op == 0xAB) {
            // Switch operands start at the next multiple of four, counted from the start of the
            // code. With pc = 5 the opcode ends at 6, two padding bytes follow and base is 8.
            const std::size_t base = pc + 1 + ((4 - ((pc + 1) & 3)) & 3);
            // The default target, low and high take 12 bytes, then come 4 bytes per case. With pc
            // = 5, base = 8, low = 1 and high = 3, the result is 8 + 12 + 12 - 5 = 27.
            if (op == 0xAA)
                return base + 12 + 4 * static_cast<std::size_t>(be32(base + 8) - be32(base + 4) + 1) - pc;
            // The default target and the pair count take 8 bytes, then come 8 bytes per pair. With
            // pc = 5, base = 8 and two pairs, the result is 8 + 8 + 16 - 5 = 27.
            return base + 8 + 8 * static_cast<std::size_t>(be32(base + 4)) - pc;
        }
        // Must stay below the tests above: the range up to 0x83 also contains opcodes with
        // operands, and those have already returned.
        if (op <= 0x83 || (op >= 0x85 && op <= 0x98) || (op >= 0xAC && op <= 0xB1) || op == 0xBE)
            return 1;
        refuse();
        // Not reached, since refuse() throws. The lambda is not marked as never returning, so the
        // function still needs a value here.
        return 0;
    }

    // Returns the build id of an equal entry or appends a new one. Ids are positions in m_entries,
    // which only grows, so an id stays valid once handed out.
    std::uint32_t add(const OvoConst& c, bool forLdc)
    {
        const auto found = m_index.find(c);
        if (found != m_index.end()) {
            // An entry may exist before an ldc names it: the string "I" loaded by code shares the
            // entry made for the descriptor of an int field. It must still be marked here to get
            // one of the low numbers.
            if (forLdc)
                m_ldc.insert(found->second);
            return found->second;
        }
        const auto id = static_cast<std::uint32_t>(m_entries.size());
        m_entries.push_back(c);
        m_index.emplace(c, id);
        if (forLdc)
            m_ldc.insert(id);
        return id;
    }
    std::uint32_t addText(int tag, const std::string& text)
    {
        OvoConst c;
        c.tag = tag;
        c.text = text;
        return add(c, false);
    }
    std::string memberDescriptor(const std::string& name, const std::string& descriptor)
    {
        // Respells the descriptor for the pool only; write() counts argument slots from the
        // original one.
        return name == "<init>" && descriptor == "()V" ? "(V)V" : dotted(descriptor);
    }
    // A field or method reference; classIndex 0 names this class.
    std::uint32_t addMember(int tag, std::uint32_t classIndex, const std::string& name, const std::string& descriptor)
    {
        OvoConst c;
        c.tag = tag;
        c.text = name;
        c.classIndex = classIndex;
        // The descriptor gets its id first, because that id is part of the key by which the member
        // itself is looked up.
        c.signature = addText(8, memberDescriptor(name, descriptor));
        return add(c, false);
    }

    // The Ovo entry (by build id) for a javac pool index.
    std::uint32_t mapConstant(std::uint16_t index, bool forLdc)
    {
        if (index == 0 || index >= m_pool.size())
            fail("bad constant index " + std::to_string(index));
        const JavaConst& j = m_pool[index];
        OvoConst c;
        c.tag = j.tag;
        switch (j.tag) {
        case 3:
            // Keeps the 32 bits and reads them as signed: 0xFFFFFFFF becomes -1.
            c.i = static_cast<std::int32_t>(j.u);
            break;
        case 4: {
            float f;
            // Copies the bits into a float before widening; assigning the integer directly would
            // convert its numeric value instead. 0x3F800000 becomes 1.0.
            std::memcpy(&f, &j.u, 4);
            c.d = f;
            break;
        }
        case 5:
            c.l = static_cast<std::int64_t>(j.wide);
            break;
        case 6:
            std::memcpy(&c.d, &j.wide, 8);
            break;
        case 7:
            c.text = dotted(utf8(static_cast<std::uint16_t>(j.u)));
            break;
        case 8:
            c.text = utf8(static_cast<std::uint16_t>(j.u));
            break;
        case 9:
        case 10: {
            const JavaConst& nat = at(j.b, 12);
            // The owner becomes an entry of its own. This holds for the class being converted too,
            // so a reference from code to one of its own members has a nonzero classIndex and does
            // not share the entry of the declaration, which has 0.
            const std::uint32_t owner = mapConstant(j.a, false);
            return addReference(j.tag, owner, utf8(nat.a), utf8(nat.b));
        }
        default:
            fail("constant " + std::to_string(index) + " cannot be used here");
        }
        return add(c, forLdc);
    }
    std::uint32_t addReference(int tag, std::uint32_t ownerId, const std::string& name, const std::string& descriptor)
    {
        // Class indexes are stored as build ids until the pool is numbered.
        return addMember(tag, ownerId + 1, name, descriptor);
    }

    void build()
    {
        OvoConst self;
        self.tag = 7;
        self.text = dotted(classNameAt(m_this));
        // The first entry added, so its build id is 0. That is a valid id, which is why a missing
        // super class is marked with UINT32_MAX and not with 0.
        m_thisId = add(self, false);
        const bool isObject = self.text == "ovo.lang.Object";
        m_superId = m_super && !isObject ? mapConstant(m_super, false) : UINT32_MAX;
        for (const Member& f : m_fields)
            m_fieldIds.push_back(addMember(9, 0, f.name, f.descriptor));
        for (const Member& m : m_methods)
            m_methodIds.push_back(addMember(10, 0, m.name, m.descriptor));
        // Pool operands of the code: collect first, so that ldc's come first.
        for (Member& m : m_methods) {
            // Walks instruction by instruction, because a byte equal to an ldc opcode may be part
            // of another instruction's operand.
            for (std::size_t pc = 0; pc < m.code.size();) {
                const std::uint8_t op = m.code[pc];
                const std::size_t n = instructionLength(m, pc);
                // Has to come before the operand reads below, which index the code without a check
                // of their own.
                if (pc + n > m.code.size())
                    fail("method " + m.name + ": instruction past the end of the code");
                if (op == 0x12) {
                    // Numbers are not known yet, so the operand's place and the constant's build
                    // id are noted. The pointer to the method stays valid because m_methods does
                    // not change size after read().
                    m_operands.push_back({&m, pc + 1, 1, mapConstant(m.code[pc + 1], true)});
                } else if (op == 0x13 || op == 0x14 || (op >= 0xB2 && op <= 0xB8) || op == 0xBB || op == 0xBD ||
                           op == 0xC1 || op == 0xC5) {
                    const auto index = static_cast<std::uint16_t>(m.code[pc + 1] << 8 | m.code[pc + 2]);
                    // For 0xC5 only the index is noted; the dimension count in its fourth byte
                    // stays as it is.
                    m_operands.push_back({&m, pc + 1, 2, mapConstant(index, false)});
                }
                pc += n;
            }
        }
        // Numbering: ldc's constants first (from 1), then the rest in build order.
        m_number.assign(m_entries.size(), 0);
        std::uint32_t next = 1;
        // The set runs in ascending id order, so the same input gives the same numbering. With
        // five entries and ids 2 and 4 loaded by ldc, 2 gets 1 and 4 gets 2; then 0, 1 and 3 get
        // 3, 4 and 5.
        for (std::uint32_t id : m_ldc)
            m_number[id] = next++;
        // next is one past the last number given: 255 constants leave it at 256, which still
        // passes, and one more makes it 257.
        if (next > 256)
            fail("more than 255 constants are loaded by ldc");
        for (std::uint32_t id = 0; id < m_entries.size(); ++id)
            if (!m_number[id])
                m_number[id] = next++;
        // Operands keep their width, so no instruction moves, and branch offsets and switch
        // padding remain correct without being touched.
        for (const Operand& o : m_operands) {
            const std::uint32_t n = m_number[o.id];
            if (o.width == 1)
                o.method->code[o.at] = static_cast<std::uint8_t>(n);
            else {
                o.method->code[o.at] = static_cast<std::uint8_t>(n >> 8);
                o.method->code[o.at + 1] = static_cast<std::uint8_t>(n);
            }
        }
    }

    std::string write()
    {
        TW::MemStorage out(true);
        out.writeUInt32BE(0xCAFEB0EF);
        out.writeUInt32BE(0x0003002D);
        out.writeUInt32BE(m_revision);
        // Inverts m_number to list entries by pool number. Slot 0 stays null and is not written,
        // but it counts in the size: seven entries are announced as 8.
        std::vector<const OvoConst*> ordered(m_entries.size() + 1, nullptr);
        for (std::uint32_t id = 0; id < m_entries.size(); ++id)
            ordered[m_number[id]] = &m_entries[id];
        out.writeCompactUInt(static_cast<std::uint32_t>(ordered.size()));
        for (std::size_t i = 1; i < ordered.size(); ++i) {
            const OvoConst& c = *ordered[i];
            out.writeByte(static_cast<char>(c.tag));
            switch (c.tag) {
            case 3:
                out.writeCompactUInt(static_cast<std::uint32_t>(c.i));
                break;
            case 4:
            case 6:
                out << c.d;
                break;
            case 5:
                // The high half goes first, as two separate compact numbers.
                out.writeCompactUInt(static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.l) >> 32));
                out.writeCompactUInt(static_cast<std::uint32_t>(c.l));
                break;
            case 7:
            case 8:
                out << c.text;
                break;
            default:
                out << c.text;
                // Undoes the offset added in addReference(): a stored 1 means build id 0. A stored
                // 0 is written as 0, since the member belongs to this class.
                out.writeCompactUInt(c.classIndex ? m_number[c.classIndex - 1] : 0);
                out.writeCompactUInt(m_number[c.signature]);
                break;
            }
        }
        out.writeCompactUInt(0x21); // access flags: public, super
        out.writeCompactUInt(m_number[m_thisId]);
        out.writeCompactUInt(m_superId == UINT32_MAX ? 0 : m_number[m_superId]);
        out.writeCompactUInt(0); // interfaces
        out.writeCompactUInt(static_cast<std::uint32_t>(m_fields.size()));
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            // Access bits only: javac's other bits mean other things here. A public
            // instance field declared transient is one the scene sets from outside
            // (an extern).
            const std::uint16_t flags = m_fields[i].flags;
            const bool isExtern = (flags & 0x1) && (flags & 0x80) && !(flags & 0x8);
            // The mask keeps public, private, protected, static and final. A public transient
            // field (0x81) is written as 0x4001; with static added (0x89) it is an ordinary field
            // and becomes 0x09.
            out.writeCompactUInt(isExtern ? 0x4001u : flags & 0x1Fu);
            out.writeCompactUInt(m_number[m_fieldIds[i]]);
            out.writeByte(static_cast<char>(fieldType(m_fields[i].descriptor)));
        }
        out.writeCompactUInt(static_cast<std::uint32_t>(m_methods.size()));
        for (std::size_t i = 0; i < m_methods.size(); ++i) {
            const Member& m = m_methods[i];
            const bool isStatic = m.flags & 0x8;
            const bool isNative = m.flags & 0x100;
            // An instance method receives its object in one extra slot: "(IJ)V" gives 3 when
            // static and 4 otherwise.
            const int args = argumentSlots(m.descriptor) + (isStatic ? 0 : 1);
            // Ovo's native bit is 0x40 (javac's bridge bit); javac's 0x100 goes.
            out.writeCompactUInt(static_cast<std::uint32_t>((m.flags & 0x3F) | (isNative ? 0x40 : 0)));
            out.writeCompactUInt(m_number[m_methodIds[i]]);
            out.writeCompactUInt(m.hasCode ? m.maxStack : 0);
            // Without code there is no maxLocals to copy, so the locals are exactly the argument
            // slots.
            out.writeCompactUInt(m.hasCode ? m.maxLocals : static_cast<std::uint32_t>(args));
            out.writeCompactUInt(static_cast<std::uint32_t>(args));
            out.writeCompactUInt(static_cast<std::uint32_t>(m.code.size()));
            out.write(m.code.data(), m.code.size());
        }
        out.writeCompactUInt(0); // attributes
        return out.takeBuffer();
    }

    // One place in a method's code that needs a pool number: the offset of its first byte, its
    // width of 1 or 2 bytes, and the build id of the constant.
    struct Operand {
        Member* method;
        std::size_t at;
        int width;
        std::uint32_t id;
    };

    Reader m_in;
    std::uint32_t m_revision;
    std::vector<JavaConst> m_pool;
    std::uint16_t m_this = 0, m_super = 0;
    std::vector<Member> m_fields, m_methods;
    std::vector<OvoConst> m_entries;
    std::map<OvoConst, std::uint32_t> m_index;
    // Build ids of constants named by a one-byte ldc operand. ldc_w and ldc2_w do not add to it,
    // as their two-byte operands can hold a larger number.
    std::set<std::uint32_t> m_ldc;
    std::vector<Operand> m_operands;
    // Pool number by build id, filled at the end of build(). Sized from m_entries, so no entry may
    // be added afterwards.
    std::vector<std::uint32_t> m_number;
    std::uint32_t m_thisId = 0, m_superId = 0;
    std::vector<std::uint32_t> m_fieldIds, m_methodIds;
};

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    std::uint32_t revision = 1;
    std::vector<std::string> inputs;
    const ToolCommandLine::Usage usage("ovoconv",
                                       "usage: ovoconv [-r revision] -o folder file.class...\n"
                                       "  converts javac's class files into Ovo class files folder/NAME.twcls\n"
                                       "  -r revision  the revision the files record (default 1)\n");
    if (usage.answerHelp(argc, argv))
        return 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checked before either option is handled, so both may take argv[++i] without a test of
        // their own.
        if ((arg == "-o" || arg == "-r") && i + 1 >= argc)
            return usage.bad(arg + " needs a value");
        if (arg == "-o") {
            folder = argv[++i];
        } else if (arg == "-r") {
            const std::string text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long value = std::strtoul(text.c_str(), &end, 10);
            // strtoul accepts a minus sign and negates the value, hence the test of the first
            // character. *end catches trailing text such as "12x", and the last comparison matters
            // where unsigned long has 64 bits.
            if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || value > 0xFFFFFFFFul)
                return usage.bad("-r takes a revision number, not '" + text + "'");
            revision = static_cast<std::uint32_t>(value);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage.bad("unknown option '" + arg + "'");
        } else {
            inputs.push_back(arg);
        }
    }
    if (folder.empty() || inputs.empty())
        return usage.bad(folder.empty() ? "-o folder is needed" : "no class file given");
    for (const std::string& input : inputs) {
        try {
            std::error_code error;
            // Also false for a missing file or a folder; passing an error code keeps it from
            // throwing for those.
            if (!std::filesystem::is_regular_file(input, error))
                fail("cannot open: not a file");
            const std::uintmax_t size = std::filesystem::file_size(input, error);
            if (error)
                fail("cannot open: " + error.message());
            TW::checkFileSize(size, kMaxClassFileSize, "class file", input);
            std::ifstream in(input, std::ios::binary);
            if (!in)
                fail("cannot open");
            Bytes bytes(static_cast<std::size_t>(size));
            // A file that shrank since its size was taken fails the read; one that grew still has
            // a byte for peek() to find.
            if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
                in.peek() != std::ifstream::traits_type::eof())
                fail("the file changed while it was read");
            std::string name;
            // The output is opened only after the whole conversion succeeded, so a refused input
            // leaves an earlier output file as it was.
            const std::string converted = Converter(bytes, revision).convert(name);
            std::ofstream out(folder + "/" + name + ".twcls", std::ios::binary | std::ios::trunc);
            out.write(converted.data(), static_cast<std::streamsize>(converted.size()));
            if (!out)
                fail("cannot write " + folder + "/" + name + ".twcls");
        } catch (const std::exception& e) {
            std::cerr << "ovoconv: " << input << ": " << e.what() << "\n";
            // The first failure ends the run. Inputs before it have already been written and stay;
            // those after it are not tried.
            return 1;
        } catch (const TW::IException& e) {
            std::cerr << "ovoconv: " << input << ": " << e.message() << "\n";
            return 1;
        }
    }
    return 0;
}
