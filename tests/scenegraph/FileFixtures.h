/*
 * Runs scene_file.py, parses its output into fixtures keyed by name, and gives tests the helpers
 * to read a fixture into a file, dump that file as text and write it back to bytes. A test names a
 * fixture; readFixtureWith has a file made for it, feeds it the bytes and hands the file back. The
 * result can go to dumpFile, whose lines have the form of the script's dump lines, or to written,
 * whose bytes can be held against the fixture's. The parsed map is shared between callers and does
 * not change once built.
 */
#pragma once
// The files that scene_file.py writes from its byte tables, and the dump of a
// read file that the script prints for what it wrote.
#include "FileDoubles.h"
#include "RecordFixtures.h"
#include "SceneTestDoubles.h"
#include "foundation/MemStorage.h"
#include "support/ScriptCache.h"

#include <gtest/gtest.h>

#include <optional>

namespace SceneTest {

// Gathers what the script's lines say about one name. kind and name go to the file that
// fixtureFile makes, and bytes is what that file reads.
struct FileFixture {
    int kind = 0;
    std::string name;
    std::string bytes;
    // Unset when the script prints "-", as is error, so a test has to check for a value before
    // using either.
    std::optional<std::string> rewrite;
    std::optional<int> error;
    std::vector<std::string> dump;
};

inline const std::map<std::string, FileFixture>& fileFixtures()
{
    // Parsed on the first call and kept until the program ends, so references into the map stay
    // valid between tests.
    static const std::map<std::string, FileFixture> all = [] {
        const std::string out = TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/scene_file.py");
        std::map<std::string, FileFixture> fixtures;
        for (const std::string& line : TWTest::splitLines(out)) {
            const auto a = line.find(' ');
            // The first two spaces split a line: "dump bag file x" gives a=4 and b=8, hence
            // "dump", "bag" and "file x". Without any space a + 1 wraps to 0 and this search finds
            // nothing either, so the check below skips the line.
            const auto b = line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            const std::string what = line.substr(0, a), name = line.substr(a + 1, b - a - 1);
            const std::string rest = line.substr(b + 1);
            // Makes the entry if the name is new, so a fixture's dump lines and its field line may
            // come in either order.
            FileFixture& f = fixtures[name];
            if (what == "dump") {
                f.dump.push_back(rest);
                continue;
            }
            std::map<std::string, std::string> fields;
            std::size_t pos = 0;
            while (pos < rest.size()) {
                std::size_t end = rest.find(' ', pos);
                if (end == std::string::npos)
                    end = rest.size();
                const std::string token = rest.substr(pos, end - pos);
                const auto eq = token.find('=');
                // Cuts at the first equals sign: "kind=2" stores "2" under "kind", and a value may
                // hold further equals signs.
                fields[token.substr(0, eq)] = token.substr(eq + 1);
                pos = end + 1;
            }
            // stoi throws on an empty string, so a field line without a kind ends the parse with
            // an exception instead of a fixture of kind 0.
            f.kind = std::stoi(fields["kind"]);
            f.name = fields["name"];
            f.bytes = bytesOf(fields["bytes"]);
            if (fields["rewrite"] != "-")
                f.rewrite = bytesOf(fields["rewrite"]);
            if (fields["error"] != "-")
                f.error = std::stoi(fields["error"]);
        }
        return fixtures;
    }();
    return all;
}

inline const FileFixture& fileFixture(const std::string& name)
{
    const auto it = fileFixtures().find(name);
    if (it == fileFixtures().end()) {
        ADD_FAILURE() << "no fixture " << name;
        // Static because a reference is returned. ADD_FAILURE does not stop the test, so the
        // caller goes on with an empty fixture of kind 0.
        static const FileFixture none;
        return none;
    }
    return it->second;
}

inline std::string joined(const std::vector<std::uint32_t>& values)
{
    std::string out;
    // out is empty just before the first number, which puts commas between numbers and none in
    // front: 3 and 5 give "3,5".
    for (std::uint32_t v : values)
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out.empty() ? "-" : out;
}

inline std::vector<std::uint32_t> childResids(const MGroup& group)
{
    std::vector<std::uint32_t> out;
    for (const ISceneGNode* child : group.children())
        out.push_back(child->resid());
    return out;
}

// The same lines as the script's "dump" lines.
inline std::vector<std::string> dumpFile(FileBase& file)
{
    std::vector<std::string> lines;
    // Held in a local so that the c_str() below points into an atom that is still alive. A null
    // project and an empty one both print as "-".
    const NameAtom project = file.projectName();
    lines.push_back(formatString(512, "file name=%s project=%s revision=%d nextresid=%u children=%s",
                                 file.name().c_str(), project.isNull() || project.empty() ? "-" : project.c_str(),
                                 file.revision(), file.nextResID(), joined(childResids(file)).c_str()));
    for (const KeyAssetClass& c : file.classList())
        lines.push_back(formatString(256, "class %s %u %d", c.name.c_str(), c.version, c.script ? 1 : 0));
    for (FileBase* dependency : file.dependencies())
        lines.push_back(formatString(256, "dep %s %d", dependency->name().c_str(), dependency->GetClassID()));
    for (const auto& [resid, node] : file.nodes()) {
        const MGroup* parent = node->parent();
        // Three cases: "-" for a node without a parent, "0" for one directly below the file,
        // otherwise the parent's resid. The cast makes both sides MGroup pointers for the
        // comparison.
        const std::string parentText =
            !parent ? "-" : parent == static_cast<MGroup*>(&file) ? "0" : std::to_string(parent->resid());
        std::string line = formatString(512, "node %u %d %s parent=%s baseflags=%u flags=%u", resid,
                                        node->GetClassID(), node->path().c_str(), parentText.c_str(),
                                        node->baseflags(), node->flags());
        const std::int32_t classId = node->GetClassID();
        // Tests the class id and not the C++ type, so other classes derived from MGroup print just
        // the common part of the line.
        if (classId == NodeClassId::MGroup || classId == NodeClassId::IClassNode) {
            const MGroup* g = node->asGroup();
            line += formatString(256, " group clip=%d x=%g y=%g max=%d children=%s", g->clipsChildren() ? 1 : 0,
                                 static_cast<double>(g->locationX()), static_cast<double>(g->locationY()),
                                 g->maxChildren(), joined(childResids(*g)).c_str());
        } else if (const auto* r = dynamic_cast<const RefNode*>(node)) {
            const std::string font =
                r->font ? formatString(256, "%s/%d/%d/%d/%g", r->font->face.c_str(), r->font->pointSize,
                                       r->font->leading, r->font->flags, static_cast<double>(r->font->angle))
                        : "-";
            const std::string style =
                r->style ? formatString(128, "%u/%u/%d/%d/%d", r->style->textColour, r->style->backgroundColour,
                                        r->style->transparent, r->style->horzAlignment, r->style->vertAlignment)
                         : "-";
            // Prints the tracker id that also starts a "noderef" line below, which ties a node to
            // its entry in the reference table.
            const std::string ref = r->holder.entry() ? std::to_string(r->holder.entry()->trackerId()) : "-";
            line += " font=" + font + " style=" + style + " ref=" + ref;
        }
        lines.push_back(line);
    }
    for (const auto& ref : file.nodeRefs().entries()) {
        ISceneGNode* target = ref->target();
        std::string line = formatString(128, "noderef %d flags=%d class=%d holders=%zu target=", ref->trackerId(),
                                        ref->flags(), ref->classId(), ref->holders().size());
        // A resolved reference shows its target's path. An unresolved one shows "target=- path="
        // and the stored path, so the two cases cannot be confused.
        line += target ? target->path() : "- path=" + ref->storedPath();
        lines.push_back(line);
    }
    return lines;
}

// A file of the fixture's kind that makes its nodes with the factory.
inline std::unique_ptr<KindFile> fixtureFile(const FileFixture& fixture, ISceneGraphFactory& factory)
{
    auto file = std::make_unique<KindFile>(fixture.kind, fixture.name.c_str());
    // The file is given a pointer, so the factory has to outlive the reads that make nodes with
    // it.
    file->setFactory(&factory);
    return file;
}

// Reads the fixture's bytes into the file, which must take all of them.
inline void readFixtureInto(FileBase& file, const FileFixture& fixture)
{
    MemStorage in(fixture.bytes, false);
    file.readFile(in);
    // Bytes left over would mean that the reader and the script disagree on the layout even though
    // nothing was thrown.
    EXPECT_EQ(in.position(), in.size()) << fixture.name;
}

// The file that make(fixture, factory) gives, read from the named fixture's bytes.
template <class Make>
auto readFixtureWith(const std::string& name, ISceneGraphFactory& factory, Make make)
{
    const FileFixture& fixture = fileFixture(name);
    // make decides the file's type, so tests can read the same bytes into a class of their own; it
    // must return something that owns the file and can be dereferenced.
    auto file = make(fixture, factory);
    readFixtureInto(*file, fixture);
    return file;
}

// Writes the file to a fresh memory storage and returns a copy of its bytes, which outlives the
// storage.
inline std::string written(FileBase& file)
{
    MemStorage out(true);
    file.writeFile(out);
    return out.buffer();
}

} // namespace SceneTest
