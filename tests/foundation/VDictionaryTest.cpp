/*
 * Checks a reference-counted dictionary from string keys to variants, and the functions that move
 * content between it and a map of named sections. Most expectations compare the text dump, which
 * lists entries in key order and so shows the whole content at once. Pointer comparisons and
 * reference counts then tell sharing from copying, which a dump can't show. The last test covers
 * shape(), the number that tells a holder of an entry's address whether the entry may be gone.
 */
#include "foundation/VDictionary.h"

#include "support/Run.h"

#include <gtest/gtest.h>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace TW;

namespace {

// Returns a counted handle, so a test can put the object into a variant and still reach the same
// object itself.
CountedPointer<VDictionary> dictionaryOf(VDictionary::Entries entries)
{
    return makeCounted<VDictionary>(entries);
}

std::string dumpOf(const VDictionary& d, int indent = 0)
{
    TWString out;
    d.dump(out, indent);
    return out;
}

} // namespace

TEST(VDictionary, SlotsAndLookups)
{
    VDictionary d;
    // The count starts at 1 even for a dictionary on the stack that no CountedPointer holds.
    EXPECT_EQ(d.count(), 1);
    EXPECT_TRUE(d.empty());
    // operator[] inserts a null value for a missing key and returns a reference to it. The test
    // keeps that reference and later checks that a lookup by string_view lands on the same slot.
    IVariant& slot = d["key"];
    EXPECT_TRUE(slot.isNull());
    EXPECT_EQ(d.size(), 1u);
    slot = 5;
    EXPECT_EQ(d[TWString("key")], IVariant(5));
    EXPECT_EQ(d[std::string("key")], IVariant(5));
    EXPECT_EQ(&d[std::string_view("key")], &slot);
    ASSERT_NE(d.find("key"), nullptr);
    EXPECT_EQ(*d.find("key"), IVariant(5));
    EXPECT_EQ(d.find("Key"), nullptr); // keys are case-sensitive
    EXPECT_TRUE(d.contains("key"));
    EXPECT_TRUE(d.erase("key"));
    EXPECT_FALSE(d.erase("key"));
    // A null key pointer is taken as the empty key.
    d[static_cast<const char*>(nullptr)] = 1;
    EXPECT_TRUE(d.contains(""));
}

TEST(VDictionary, KeysInByteOrderLikePython)
{
    const std::vector<std::string> keys = {"b", "B", "a", "_", "aa", "\xC3\xA9t\xC3\xA9", "z", "10", "9", "A b"};
    VDictionary d;
    // Python sorts the encoded bytes rather than the characters, which gives the expected order:
    // "10" before "9", upper case before "_" before lower case, and the accented word last because
    // it begins with 0xC3.
    std::string script = "import sys\nfor k in sorted(a.encode() for a in sys.argv[1:]): print(k.decode())\n";
    std::string command = "python3 -c " + TWTest::shellQuote(script);
    for (const auto& k : keys) {
        d[k] = 0;
        command += " " + TWTest::shellQuote(k);
    }
    std::istringstream python(TWTest::runCommand(command));
    std::string expected;
    // Both sides are walked in step, so the first key out of order fails against the line that
    // Python printed for it.
    for (const auto& [key, value] : d) {
        ASSERT_TRUE(std::getline(python, expected));
        EXPECT_EQ(key, expected);
    }
}

TEST(VDictionary, DumpNestsByIndent)
{
    // Two levels of nesting plus an array: a nested dictionary starts on its own line, one space
    // deeper, while an array stays on the line of its key.
    auto inner = dictionaryOf({{"deep", dictionaryOf({{"x", 1.5}})}, {"list", VArray{1, "a"}}});
    auto d = dictionaryOf({{"b", true}, {"a", "text"}, {"n", IVariant()}});
    (*d)["inner"] = inner;
    (*d)["empty"] = VDictionary();
    EXPECT_EQ(dumpOf(*d), "a:text\n"
                          "b:true\n"
                          "empty:\n"
                          "inner:\n"
                          " deep:\n"
                          "  x:1.5\n"
                          " list:(1, a)\n"
                          "n:\n");
    // The starting indent shifts the whole dump: with 2, top-level keys get two spaces and the
    // nested "x" gets three.
    EXPECT_EQ(dumpOf(*inner, 2), "  deep:\n   x:1.5\n  list:(1, a)\n");
    EXPECT_EQ(IVariant(d).toString(), dumpOf(*d));
    // Appends to what the text already holds.
    TWString out = "head\n";
    dictionaryOf({{"k", 1}})->dump(out, 0);
    EXPECT_EQ(out, "head\nk:1\n");
}

TEST(VDictionary, CopiesAreDeep)
{
    auto inner = dictionaryOf({{"x", 1}});
    VDictionary d;
    d["inner"] = inner;
    d["s"] = "text";
    VDictionary copy(d);
    // The count belongs to the object and is not copied with the content, so a copy starts again
    // at 1.
    EXPECT_EQ(copy.count(), 1);
    EXPECT_EQ(dumpOf(copy), dumpOf(d));
    // The nested dictionary was duplicated as well, so setting x to 2 in the copy leaves the
    // original at 1.
    EXPECT_NE(copy["inner"].dictionary(), inner.get());
    (*copy["inner"].dictionary())["x"] = 2;
    EXPECT_EQ((*inner)["x"], IVariant(1));

    VDictionary assigned;
    assigned["old"] = 1;
    assigned = d;
    EXPECT_FALSE(assigned.contains("old"));
    EXPECT_EQ(dumpOf(assigned), dumpOf(d));
    // Self-assignment must not clear the content before reading it.
    assigned = assigned;
    EXPECT_EQ(dumpOf(assigned), dumpOf(d));
}

TEST(SectionMaps, SectionsToDictionaryCopiesEachSection)
{
    SectionMap sections;
    sections["AppConfig"] = dictionaryOf({{"LogLevel", "debug"}});
    sections["Network"] = dictionaryOf({{"UdpPort", "12499"}});
    // A section without a dictionary still produces its key, with nothing listed below it in the
    // dump.
    sections["Missing"] = CountedPointer<VDictionary>();
    VDictionary target;
    target["Other"] = 1;
    sectionsToDictionary(target, sections);
    EXPECT_EQ(dumpOf(target), "AppConfig:\n LogLevel:debug\nMissing:\nNetwork:\n UdpPort:12499\nOther:1\n");
    // The target holds a copy with a single owner, so later changes to a section don't reach it.
    EXPECT_NE(target["AppConfig"].dictionary(), sections["AppConfig"].get());
    EXPECT_EQ(target["AppConfig"].dictionary()->count(), 1);
}

TEST(SectionMaps, DictionaryToSectionsReplacesContentInPlace)
{
    SectionMap sections;
    // This second handle stands for another owner of the section and shows whether the object was
    // refilled or swapped for a new one.
    auto existing = dictionaryOf({{"stale", 1}});
    sections["Graphics"] = existing;
    sections["Untouched"] = dictionaryOf({{"keep", 1}});

    auto graphics = dictionaryOf({{"MaxFrameRate", 30}});
    VDictionary source;
    source["Graphics"] = graphics;
    source["Proxy"] = dictionaryOf({{"host", "h"}});
    // A value that is not a dictionary still creates its section, but an empty one.
    source["NotASection"] = 5;
    dictionaryToSections(sections, source);

    // The existing section object got the new content, so whoever shares it sees it.
    EXPECT_EQ(sections["Graphics"].get(), existing.get());
    EXPECT_EQ(dumpOf(*existing), "MaxFrameRate:30\n");
    EXPECT_NE(sections["Graphics"].get(), graphics.get());
    EXPECT_EQ(dumpOf(*sections["Proxy"]), "host:h\n");
    ASSERT_TRUE(sections["NotASection"]);
    EXPECT_TRUE(sections["NotASection"]->empty());
    // Sections that the source doesn't name keep their content.
    EXPECT_EQ(dumpOf(*sections["Untouched"]), "keep:1\n");
}

TEST(SectionMaps, MergeDictionaryOverwritesByKey)
{
    VDictionary empty;
    auto source = dictionaryOf({{"a", 1}, {"b", 2}});
    mergeDictionary(empty, *source);
    EXPECT_EQ(dumpOf(empty), "a:1\nb:2\n");

    VDictionary target;
    target["b"] = "old";
    target["c"] = 3;
    mergeDictionary(target, *source);
    EXPECT_EQ(dumpOf(target), "a:1\nb:2\nc:3\n");
    // Merging a dictionary into itself must end and change nothing.
    mergeDictionary(target, target);
    EXPECT_EQ(dumpOf(target), "a:1\nb:2\nc:3\n");

    // A source that only the target holds, under a key it overwrites itself.
    VDictionary holder;
    holder["a"] = VDictionary{{"a", 5}, {"z", 6}};
    // Writing a=5 overwrites the variant that holds the source itself. The source has to outlive
    // that step, or "z" could no longer be read.
    mergeDictionary(holder, *holder["a"].dictionary());
    EXPECT_EQ(dumpOf(holder), "a:5\nz:6\n");
    VDictionary outer;
    outer["inner"] = VDictionary{{"k", 1}};
    // The same hazard for assignment: replacing the content of outer drops the dictionary being
    // copied from.
    outer = *outer["inner"].dictionary();
    EXPECT_EQ(dumpOf(outer), "k:1\n");
}

TEST(SectionMaps, MergeSectionsIntoDictionary)
{
    SectionMap sections;
    sections["AppConfig"] = dictionaryOf({{"LogLevel", "info"}, {"DataDir", "/d"}});
    sections["Network"] = dictionaryOf({{"UdpPort", "1"}});
    sections["New"] = dictionaryOf({{"k", "v"}});

    // An empty target simply receives copies.
    VDictionary fresh;
    mergeSectionsIntoDictionary(fresh, sections);
    EXPECT_EQ(dumpOf(fresh), "AppConfig:\n DataDir:/d\n LogLevel:info\nNetwork:\n UdpPort:1\nNew:\n k:v\n");

    // Otherwise: held dictionaries are merged in place (shared), other values replaced.
    auto appConfig = dictionaryOf({{"LogLevel", "debug"}, {"Kept", "yes"}});
    VDictionary target;
    // The variant shares this object with the test, so the merge is visible through appConfig too.
    target["AppConfig"] = appConfig;
    target["Network"] = "not a dictionary";
    target["Unrelated"] = 7;
    mergeSectionsIntoDictionary(target, sections);
    EXPECT_EQ(target["AppConfig"].dictionary(), appConfig.get());
    // LogLevel is overwritten by the section, DataDir is added, and Kept stays because the section
    // doesn't mention it.
    EXPECT_EQ(dumpOf(*appConfig), "DataDir:/d\nKept:yes\nLogLevel:info\n");
    ASSERT_NE(target["Network"].dictionary(), nullptr);
    // The string was replaced by a dictionary of its own, not by a reference to the section's
    // object.
    EXPECT_NE(target["Network"].dictionary(), sections["Network"].get());
    EXPECT_EQ(dumpOf(*target["Network"].dictionary()), "UdpPort:1\n");
    EXPECT_EQ(dumpOf(*target["New"].dictionary()), "k:v\n");
    EXPECT_EQ(target["Unrelated"], IVariant(7));
    // The sections themselves are never shared into the target.
    EXPECT_EQ(sections["New"]->count(), 1);
}

TEST(VDictionary, ShapeChangesWhenEntriesMayGo)
{
    // One way of touching the dictionary, and whether shape() has to differ afterwards.
    struct Case {
        const char* name;
        std::function<void(VDictionary&)> change;
        bool changes;
    };
    const Case cases[] = {
        {"a key inserted", [](VDictionary& d) { d["new"] = 1; }, false},
        {"a value replaced", [](VDictionary& d) { d["a"] = 2; }, false},
        {"a key looked up", [](VDictionary& d) { (void)d.find("a"); }, false},
        {"a missing key erased", [](VDictionary& d) { EXPECT_FALSE(d.erase("none")); }, false},
        {"a key erased", [](VDictionary& d) { EXPECT_TRUE(d.erase("a")); }, true},
        {"cleared", [](VDictionary& d) { d.clear(); }, true},
        {"assigned", [](VDictionary& d) { d = VDictionary{{"b", 1}}; }, true},
        {"the map handed out", [](VDictionary& d) { d.map().erase(TWString("a")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new dictionary, so an earlier change can't affect the next one.
        VDictionary d{{"a", 1}};
        // Taken before the change and compared only as an address, never read through, since the
        // entry may be gone by then.
        const IVariant* entry = &d["a"];
        const std::uint64_t before = d.shape();
        c.change(d);
        EXPECT_EQ(d.shape() != before, c.changes);
        // While the shape stays, the entry's address still leads to its value.
        if (!c.changes) {
            // Also holds after an insertion, so a new key must not move the existing entries.
            EXPECT_EQ(entry, d.find("a"));
        }
    }
}
