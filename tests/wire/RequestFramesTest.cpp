// Frames written by tests/peers/twwire.py (struct.pack, both byte orders) read here, and
// frames written here read back by the script.
#include "RequestFrames.h"
#include "support/Python.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TW;
using namespace TWTest;

namespace {

// TW_TEST_SOURCE_DIR has to be defined by the build. The path is passed through shellQuote
// wherever it is used, so a directory with spaces still works.
const std::string Script = std::string(TW_TEST_SOURCE_DIR) + "/../peers/twwire.py";

// One line of the script's output. The name selects the value list in runFrame, and the order is a
// word that orderOf understands.
struct PythonFrame {
    std::string name;
    std::string order;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The script runs once, on the first call, and later tests reuse the stored frames. The status
// check is an EXPECT because ASSERT cannot return from a lambda that yields a value.
const std::vector<PythonFrame>& pythonFrames()
{
    static const std::vector<PythonFrame> frames = [] {
        std::vector<PythonFrame> out;
        int status = 0;
        for (const std::string& line : splitLines(runCommand("python3 " + shellQuote(Script) + " write", &status))) {
            // Each line is a name, an order and the hex, separated by single spaces. In "scalars
            // little 5457...", a is 7 and b is 14, so the name is the first 7 characters, the
            // order the next 6 after the space, and the rest is hex.
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), fromHex(line.substr(b + 1))});
        }
        EXPECT_EQ(status, 0);
        return out;
    }();
    return frames;
}

// Only the exact word "little" selects the least significant byte first; other text gives the
// opposite order.
int orderOf(const std::string& name)
{
    return name == "little" ? ByteOrder::LeastSignificantFirst : ByteOrder::MostSignificantFirst;
}

} // namespace

TEST(RequestFrames, PythonFramesReadInBothOrders)
{
    // Six frame names in two byte orders make 12. Stopping here matters, because with an empty
    // list the loop below would pass without checking anything.
    ASSERT_EQ(pythonFrames().size(), 12u);
    for (const PythonFrame& frame : pythonFrames()) {
        SCOPED_TRACE(frame.name + " " + frame.order);
        Request r;
        r.setFromBuffer(frame.bytes.data(), frame.bytes.size());
        EXPECT_EQ(r.interfaceName(), FrameInterface);
        EXPECT_EQ(r.commandName(), frame.name);
        EXPECT_TRUE(r.replyExpected());
        EXPECT_EQ(r.messageByteOrder(), orderOf(frame.order));
        FrameChecker checker{r};
        runFrame(frame.name, checker);
        EXPECT_EQ(r.peekType(), Request::TagEnd);
        // The four bytes left are the end marker: its tag, which peekType has just seen without
        // consuming it, and the three bytes after it.
        EXPECT_EQ(r.remaining(), 4u);
        EXPECT_EQ(r.depth(), 0);
    }
}

TEST(RequestFrames, FramesWrittenHereReadByPython)
{
    // "readonly" is left out because its values use forms that the writer does not produce.
    for (const char* name : {"scalars", "collections", "variants", "records", "generic"}) {
        for (const char* order : {"little", "big"}) {
            SCOPED_TRACE(std::string(name) + " " + order);
            Request r(FrameInterface, name, orderOf(order));
            FrameWriter writer{r};
            runFrame(name, writer);
            EXPECT_EQ(r.depth(), 0);
            r.finalize(true);
            // The buffer is copied into a string, which can hold null bytes, and then travels to
            // the script as hex on the command line.
            const std::string bytes(r.buffer().begin(), r.buffer().end());
            int status = 0;
            const std::string out = runCommand(
                "python3 " + shellQuote(Script) + " check " + name + " " + order + " " + hexOf(bytes), &status);
            // Both the printed word and the exit status are checked, so neither a silent exit nor
            // an error after the output passes.
            EXPECT_EQ(out, "ok\n");
            EXPECT_EQ(status, 0);
        }
    }
}

// Every prefix of a frame is refused at once: the header states more bytes than arrived.
TEST(RequestFrames, EveryPrefixIsRefused)
{
    for (const PythonFrame& frame : pythonFrames()) {
        // n stops one short of the full size, so the complete frame, which would be accepted, is
        // not tried.
        for (std::size_t n = 0; n < frame.bytes.size(); ++n) {
            Request r;
            try {
                r.setFromBuffer(frame.bytes.data(), n);
                ADD_FAILURE() << frame.name << " accepted with " << n << " bytes";
            } catch (const IException& e) {
                EXPECT_TRUE(e.code() == NetError::MalformedMessage || e.code() == ErrorCode::General) << e.toString();
            }
        }
    }
}

// A prefix whose total length is made to match parses, and reading its values fails
// cleanly as soon as one is cut (only the end marker may be missing).
TEST(RequestFrames, CutValuesFailCleanly)
{
    for (const PythonFrame& frame : pythonFrames()) {
        // Starting at the header size keeps the header whole, so parsing succeeds and the failure
        // has to come from reading the values.
        for (std::size_t n = Request::HeaderSize; n < frame.bytes.size(); ++n) {
            std::vector<std::uint8_t> cut(frame.bytes.begin(), frame.bytes.begin() + n);
            // The total length occupies the four bytes at offset 4, in the frame's own byte order.
            // Without this change each shortened frame would be refused at once, as in the test
            // above, and no value would be read.
            const auto total = ByteOrder::convert(static_cast<std::uint32_t>(n), orderOf(frame.order));
            std::memcpy(cut.data() + 4, &total, 4);
            bool failed = false;
            try {
                Request r;
                r.setFromBuffer(std::move(cut));
                FrameReader reader{r};
                runFrame(frame.name, reader);
            } catch (const IException& e) {
                failed = true;
                EXPECT_TRUE(e.code() == ErrorCode::General || e.code() == NetError::TypeMismatch) << e.toString();
            }
            // The last four bytes are the end marker. A cut inside them leaves each value whole,
            // so reading may succeed; any earlier cut removes at least one value byte and must
            // throw.
            if (n < frame.bytes.size() - 4) {
                EXPECT_TRUE(failed) << frame.name << " " << frame.order << " cut at " << n;
            }
        }
    }
}

// Every frame, read generically and printed, reads as twwire.py describes the same bytes.
TEST(RequestFrames, DescribedAsPythonDescribes)
{
    // These two frames consist solely of IVariant values, which suits a reader that goes by the
    // tags alone.
    for (const char* name : {"variants", "generic"}) {
        // This script command takes "le" and "be", not "little" and "big". The words go only to
        // the script; the Request learns the order from the bytes.
        for (const char* order : {"le", "be"}) {
            SCOPED_TRACE(std::string(name) + " " + order);
            int status = 0;
            const std::string bytes =
                runCommand("python3 " + shellQuote(Script) + " frame " + name + " --order " + order, &status);
            // Output from a failed run is not a frame, so the test stops before handing it to
            // describe.
            ASSERT_EQ(status, 0);
            const std::string expected =
                runCommand("python3 " + shellQuote(Script) + " describe --hex " + hexOf(bytes), &status);
            ASSERT_EQ(status, 0);
            Request r;
            r.setFromBuffer(bytes.data(), bytes.size());
            std::string described;
            for (const TWString& line : describeRequest(r))
                described += line + "\n";
            EXPECT_EQ(described, expected);
        }
    }
}

// Refused messages are refused by both readers with the same code.
TEST(RequestFrames, RefusedAsPythonRefuses)
{
    struct Row {
        const char* name;
        const char* hex;
        int code;
    };
    // The header takes 16 bytes, with the total least significant byte first. In the first row
    // 19000000 is 25: 16 for the header, 5 for the tag and count, and 4 for the end marker. The
    // short total is 15, less than the header itself. In "end marker too soon" the total of 21 is
    // right, but one byte follows the marker.
    const Row rows[] = {
        {"vector count past the end", "545701001900000000000000000000000affffffff0f454e44", ErrorCode::General},
        {"map count past the end", "545701001900000000000000000000000bffffffff0f454e44", ErrorCode::General},
        {"string length past the end", "54570100190000000000000000000000070000ffff0f454e44", ErrorCode::General},
        {"no end marker", "5457010018000000000000000000000002010000000e0e0e", NetError::TypeMismatch},
        {"wide string", "54570100190000000000000000000000080000000000454e44", NetError::TypeMismatch},
        {"end marker too soon", "54570100150000000000000000000000" "0f454e440e", NetError::MalformedMessage},
        {"secure", "54580100140000000000000000000000" "0f454e44", NetError::NotSecure},
        {"short total", "545701000f0000000000000000000000", NetError::MalformedMessage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int status = 0;
        const std::string python =
            runCommand("python3 " + shellQuote(Script) + " describe --hex " + row.hex, &status);
        // The status is in the form the system's wait call gives, with the exit code in the second
        // byte, so an exit code of 1 appears as 256.
        EXPECT_EQ(status, 1 << 8) << python;
        // The colon is part of the search text so that a code cannot match the beginning of a
        // longer one.
        EXPECT_NE(python.find(formatString(32, "code %d:", row.code)), std::string::npos) << python;
        const std::string hex = row.hex;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Either call may refuse the message, depending on whether the header or a value is at
        // fault, so both are inside the try.
        try {
            Request r;
            r.setFromBuffer(std::move(bytes));
            describeRequest(r);
            ADD_FAILURE() << "accepted";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), row.code) << e.toString();
        }
    }
}
