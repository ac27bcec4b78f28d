// A map of names to file references in a request: the key, then the reference's name
// and two longs, each with its tag.
#include "assets/FileRef.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include <map>

using namespace TW;

TEST(RequestContainers, MapOfTextToFileRef)
{
    const std::map<TWString, FileRef> sent{{"k", FileRef("f", 2, 3)}};
    Request out("Test", "files", ByteOrder::MostSignificantFirst);
    out << sent;
    const std::vector<std::uint8_t> want = {0x0b, 0, 0, 0, 1,                     // one entry
                                            0x07, 0, 0, 0, 1, 'k',                // the key
                                            0x07, 0, 0, 0, 1, 'f',                // the file name
                                            0x02, 0, 0, 0, 2, 0x02, 0, 0, 0, 3}; // version, size
    const std::vector<std::uint8_t> body(out.buffer().begin() + out.headerLength(), out.buffer().end());
    EXPECT_EQ(body, want);

    out.finalize(false);
    out.seekToBody();
    std::map<TWString, FileRef> read{{"k", FileRef("old", 9, 9)}, {"other", FileRef("o", 1, 1)}};
    out >> read;
    // A key already present keeps its value.
    EXPECT_EQ(read.at("k"), FileRef("old", 9, 9));
    EXPECT_EQ(read.size(), 2u);
    std::map<TWString, FileRef> fresh;
    out.seekToBody();
    out >> fresh;
    EXPECT_EQ(fresh, sent);
}
