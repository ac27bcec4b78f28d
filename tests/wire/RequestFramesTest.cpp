// Frames written by request_frames.py (struct.pack, both byte orders) read here, and
// frames written here read back by the script.
#include "RequestFrames.h"
#include "support/Python.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TW;
using namespace TWTest;

namespace {

const std::string Script = std::string(TW_TEST_SOURCE_DIR) + "/request_frames.py";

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

const std::vector<PythonFrame>& pythonFrames()
{
    static const std::vector<PythonFrame> frames = [] {
        std::vector<PythonFrame> out;
        int status = 0;
        for (const std::string& line : splitLines(runCommand("python3 " + shellQuote(Script) + " write", &status))) {
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), fromHex(line.substr(b + 1))});
        }
        EXPECT_EQ(status, 0);
        return out;
    }();
    return frames;
}

int orderOf(const std::string& name)
{
    return name == "little" ? ByteOrder::LeastSignificantFirst : ByteOrder::MostSignificantFirst;
}

} // namespace

TEST(RequestFrames, PythonFramesReadInBothOrders)
{
    ASSERT_EQ(pythonFrames().size(), 8u);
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
        EXPECT_EQ(r.remaining(), 4u);
        EXPECT_EQ(r.depth(), 0);
    }
}

TEST(RequestFrames, FramesWrittenHereReadByPython)
{
    for (const char* name : {"scalars", "collections", "variants"}) {
        for (const char* order : {"little", "big"}) {
            SCOPED_TRACE(std::string(name) + " " + order);
            Request r(FrameInterface, name, orderOf(order));
            FrameWriter writer{r};
            runFrame(name, writer);
            EXPECT_EQ(r.depth(), 0);
            r.finalize(true);
            const std::string bytes(r.buffer().begin(), r.buffer().end());
            int status = 0;
            const std::string out = runCommand(
                "python3 " + shellQuote(Script) + " check " + name + " " + order + " " + hexOf(bytes), &status);
            EXPECT_EQ(out, "ok\n");
            EXPECT_EQ(status, 0);
        }
    }
}

// Every prefix of a frame is refused at once: the header states more bytes than arrived.
TEST(RequestFrames, EveryPrefixIsRefused)
{
    for (const PythonFrame& frame : pythonFrames()) {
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
        for (std::size_t n = Request::HeaderSize; n < frame.bytes.size(); ++n) {
            std::vector<std::uint8_t> cut(frame.bytes.begin(), frame.bytes.begin() + n);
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
            if (n < frame.bytes.size() - 4) {
                EXPECT_TRUE(failed) << frame.name << " " << frame.order << " cut at " << n;
            }
        }
    }
}
