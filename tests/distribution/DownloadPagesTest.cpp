// Pages of a pull transfer over loopback: their size cap, records at a file's
// boundary, size-0 and missing files, resume offsets and changed revisions.
#include "DownloadSupport.h"

#include "foundation/IException.h"

#include <map>

using namespace TW;
using namespace DownloadTest;

namespace {

// The pages of one transfer in the order they came. The first is the one prepare returned, and a
// firstToken of 0 means it was also the last.
struct PulledPages {
    std::vector<FileDataList> pages;
    std::uint32_t firstToken = 0;
};

// Runs a whole pull: prepare gives the first page and a token, then getNext is called with that
// same token until it returns false. The page that comes with false still carries data, so it is
// stored before the loop ends.
PulledPages pullAll(DownloadClient& client, const std::vector<FileRef>& files)
{
    PulledPages out;
    FileDataList page;
    out.firstToken = client.prepare(files, TWString(), 1, false, -1, page);
    out.pages.push_back(page);
    if (out.firstToken == 0)
        return out;
    bool more = true;
    // The largest transfer in the table takes 74 pages, so the bound of 1000 only ends a transfer
    // that would never report its last page.
    while (more && out.pages.size() < 1000) {
        more = client.getNext(out.firstToken, page);
        out.pages.push_back(page);
    }
    return out;
}

} // namespace

TEST(DownloadPages, PageTable)
{
    DownloadServer server;
    const std::map<std::string, std::string> content = {
        {"Main\\big.irt", randomBytes(300000, 1)},
        {"Main\\page.bin", randomBytes(4096, 2)},
        {"Main\\tail.bin", randomBytes(100, 3)},
        {"Main\\empty.txt", std::string()},
    };
    for (const auto& [name, bytes] : content)
        server.put(TWString(name), 2, bytes);

    struct Case {
        const char* name;
        std::int32_t pageSize;
        std::vector<FileRef> files; // second word: the resume offset
        std::uint32_t cap;          // the most data bytes a page may carry
        std::size_t pages;
    };
    // The page counts follow from size and cap: 300000 bytes at 65536 make four full pages and a
    // rest, so 5, and at 4096 they make 73 full pages and a rest, so 74. Page sizes 0, -5 and
    // 70000 are all served with the 65536 cap.
    const Case cases[] = {
        {"a file ending at the page boundary", 4096, {{"Main\\page.bin", 2, 0}, {"Main\\tail.bin", 2, 0}}, 4096, 2},
        {"a size-0 file", 4096, {{"Main\\empty.txt", 2, 0}}, 4096, 1},
        {"a resume offset", 4096, {{"Main\\page.bin", 2, 1000}}, 4096, 1},
        {"a changed revision restarts at 0", 4096, {{"Main\\page.bin", 1, 1000}}, 4096, 1},
        {"a missing file is skipped", 4096, {{"Main\\none.bin", 2, 0}, {"Main\\tail.bin", 2, 0}}, 4096, 1},
        {"page size 0", 0, {{"Main\\big.irt", 2, 0}}, 65536, 5},
        {"page size -5", -5, {{"Main\\big.irt", 2, 0}}, 65536, 5},
        {"page size 70000", 70000, {{"Main\\big.irt", 2, 0}}, 65536, 5},
        {"page size 4096", 4096, {{"Main\\big.irt", 2, 0}}, 4096, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = server.client(c.pageSize);
        const PulledPages pulled = pullAll(*client, c.files);
        EXPECT_EQ(pulled.pages.size(), c.pages);
        // A token is handed out exactly when more pages follow the first.
        EXPECT_EQ(pulled.firstToken != 0, c.pages > 1);
        std::map<std::string, std::string> received;
        // Records are counted apart from bytes, so that a record without data for a missing file
        // would be noticed too.
        std::map<std::string, std::size_t> records;
        for (const FileDataList& page : pulled.pages) {
            std::size_t bytes = 0;
            for (const FileData& d : page) {
                bytes += d.data.size();
                ++records[d.name];
                EXPECT_EQ(d.revision, 2);
                const std::string& source = content.at(d.name);
                EXPECT_EQ(d.size, static_cast<std::int32_t>(source.size()));
                std::string& got = received[d.name];
                // The part a resumed file skips is filled with zero bytes, so that the length of
                // the string is the position in the file. With a resume offset of 1000 the first
                // record must start at 1000, and each later one where the one before it ended.
                if (got.empty())
                    got.assign(static_cast<std::size_t>(d.offset), '\0');
                EXPECT_EQ(static_cast<std::size_t>(d.offset), got.size()) << d.name;
                got.append(d.data.begin(), d.data.end());
            }
            EXPECT_LE(bytes, c.cap);
        }
        for (const FileRef& f : c.files) {
            SCOPED_TRACE(f.name);
            const auto source = content.find(f.name);
            if (source == content.end()) {
                EXPECT_EQ(records.count(f.name), 0u);
                continue;
            }
            // A size-0 file passes only if it got a record: an empty record is enough to create
            // its entry in the map.
            ASSERT_TRUE(received.count(f.name));
            const std::string& got = received.at(f.name);
            // The offset counts only if the client named the served revision, 2. With revision 1
            // the comparison starts at 0, so the zero filling would show up as a difference if the
            // service had resumed at 1000.
            const std::size_t from = f.version == 2 ? static_cast<std::size_t>(f.size) : 0;
            EXPECT_EQ(got.size(), source->second.size());
            EXPECT_EQ(got.substr(from), source->second.substr(from));
        }
        EXPECT_EQ(server.servant->entryCount(), 0u);
    }
}

// The first file fills the page of 4096 bytes exactly, yet the next file is already announced
// there by a record at offset 0 without data. Its 10 bytes follow in the second page, which is the
// last.
TEST(DownloadPages, BoundaryFileGetsAnEmptyRecordInTheSamePage)
{
    DownloadServer server;
    server.put("Main\\page.bin", 2, randomBytes(4096, 4));
    server.put("Main\\tail.bin", 2, randomBytes(10, 5));
    auto client = server.client(4096);
    FileDataList page;
    const std::uint32_t token = client->prepare({{"Main\\page.bin", 2, 0}, {"Main\\tail.bin", 2, 0}}, TWString(), 1,
                                                false, -1, page);
    EXPECT_NE(token, 0u);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].name, "Main\\tail.bin");
    EXPECT_TRUE(page[1].data.empty());
    EXPECT_EQ(page[1].offset, 0);
    EXPECT_FALSE(client->getNext(token, page));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].data.size(), 10u);
}

TEST(DownloadPages, UnsafeNamesCountAsNotFound)
{
    DownloadServer server;
    server.put("Main\\a.txt", 1, "ok");
    auto client = server.client(4096);
    const char* names[] = {"", "\\etc\\passwd", "/etc/passwd", "C:\\x.txt", "..\\..\\x.txt", "Main\\..\\..\\x"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        FileDataList page;
        // The name is skipped without an error, and the two bytes of the good file fit into one
        // page, hence token 0.
        EXPECT_EQ(client->prepare({{name, 1, 0}, {"Main\\a.txt", 1, 0}}, TWString(), 1, false, -1, page), 0u);
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].name, "Main\\a.txt");
        std::vector<FileRef> listed = {{name, 1, 0}};
        EXPECT_FALSE(client->dir(listed, TWString()));
        // The version went in as 1, so 0 shows that dir overwrote it to mark the file as not
        // found.
        EXPECT_EQ(listed.at(0).version, 0);
    }
    // The length is given because the constructor would otherwise stop at the NUL and leave a
    // servable name: ten characters, the NUL and the x make 12.
    std::string withNul("Main\\a.txt\0x", 12);
    EXPECT_FALSE(isServableName(TWString(withNul)));
}
