/*
 * Builds sound, word and phoneme files as byte strings in memory, then offers fixtures that put
 * those bytes where the asset code looks for them. A test writes a file into the store folder to
 * have it found at once, or into the other folder so that it arrives through the installed
 * fetcher. SetUp must run before a file is put, because it makes both folders and registers the
 * store. The record class keeps its tables in plain vectors, so a test can read back what a node
 * wrote.
 */
#pragma once
// What the speech and audio-track tests share: ".tms" and ".pho" files as
// bytes, a folder store of the search path "default" with a fetcher that
// counts and puts a good copy in place, and a node record file with string and
// file tables.
#include "AudioTestSupport.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "assets/IAssetDesc.h"
#include "audio/SoundFileHeaders.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/NodeRecordFile.h"
#include "support/TempDir.h"

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace SpeechTest {
using namespace TW;

// Most significant byte first: the default phoneme version 65540 is 0x00010004 and becomes the
// bytes 00 01 00 04.
inline std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string compact(std::uint32_t v)
{
    std::string out;
    TWAudio::appendCompact(out, v);
    return out;
}

struct Word {
    std::uint32_t start, end;
    std::string text;
};

// The count defaults to ~0u, which stands for the real number of words. Another value changes just
// the number in the header, so a test can announce three words and supply one.
inline std::string tmsBytes(const std::vector<Word>& words, std::uint32_t count = ~0u)
{
    std::string out = "TMSS" + be32(0) + be32(0) + compact(count == ~0u ? words.size() : count);
    for (const Word& w : words)
        out += compact(w.start) + compact(w.end) + compact(static_cast<std::uint32_t>(w.text.size())) + w.text;
    return out;
}

// The fields are declared code first, but phoBytes writes start, end and then code, so an
// initialiser list does not follow the file's order.
struct Pho {
    std::uint32_t code, start, end;
};

inline std::string phoBytes(const std::vector<Pho>& phonemes, std::uint32_t version = 65540,
                            const std::string& signature = "PHOS", std::uint32_t count = ~0u)
{
    std::string out = signature + be32(version) + be32(0) + compact(count == ~0u ? phonemes.size() : count);
    for (const Pho& p : phonemes)
        out += compact(p.start) + compact(p.end) + compact(p.code);
    return out;
}

// A ".pcm" file of a quiet 440 Hz tone, mono 22050 Hz.
inline std::string tonePcm(std::uint32_t ms)
{
    // The division drops a part frame: 100 ms gives 2205 frames, and 10 ms gives 220 from 220.5.
    const std::uint32_t frames = 22050u * ms / 1000u;
    std::string samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(3000.0 * std::sin(2.0 * M_PI * 440.0 * i / 22050.0));
        // Low byte first, whatever the byte order of the machine that runs the test.
        samples += static_cast<char>(s & 0xFF);
        samples += static_cast<char>((s >> 8) & 0xFF);
    }
    TWAudio::PcmHeaderFields f;
    // The header needs the byte size, two per frame, so the samples are built before it.
    f.outputBytes = static_cast<std::uint32_t>(samples.size());
    return TWAudio::pcmHeader(f) + samples;
}

// The folder "st" read as the store; "good" holds what the fetcher brings.
class SpeechStore : public TWTest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        sh("mkdir -p " + TWTest::shellQuote(path("st")) + " " + TWTest::shellQuote(path("good")));
        // Clears the search path first, so that a store left there by other tests cannot answer in
        // place of this one.
        AssetStore::unregisterPath(AssetStore::DefaultPath);
        AssetStore::addStoreToPath(makeCounted<ASFileSystem>(path("st"), 1000), AssetStore::DefaultPath);
    }
    void TearDown() override
    {
        AssetStore::unregisterPath(AssetStore::DefaultPath);
        TempDir::TearDown();
    }
    // Files put in "st" are visible to the store; those put in "good" stay out of its sight until
    // the fetcher copies them.
    void put(const std::string& name, const std::string& bytes, const char* folder = "st")
    {
        writeFile(std::string(folder) + "/" + name, bytes);
    }
    // Each request is recorded before it is judged, so refused ones are in `fetched` too. With
    // refusals at 2, the first two requests answer false and the third looks in "good".
    ScopedInstall<IAssetDesc::FileFetcher> fetcher{&IAssetDesc::setFileFetcher, [this](const FileRef& ref) {
                                                       fetched.push_back(ref.name);
                                                       if (refusals > 0) {
                                                           --refusals;
                                                           return false;
                                                       }
                                                       const std::string good = path("good") + "/" + ref.name;
                                                       // A name with ".." in it is turned down, which keeps
                                                       // the copy inside "st".
                                                       if (ref.name.find("..") != std::string::npos)
                                                           return false;
                                                       if (!std::ifstream(good).good())
                                                           return false;
                                                       sh("cp " + TWTest::shellQuote(good) + " " +
                                                          TWTest::shellQuote(path("st") + "/" + ref.name));
                                                       return true;
                                                   }};
    std::vector<TWString> fetched;
    // Fetches answered false before the fetcher brings anything.
    int refusals = 0;
    TWTest::ErrorReports errors;
};

// Node records with a string table and a file table, as a scene file keeps them.
class SpeechRecordFile : public INodeRecordFile {
public:
    explicit SpeechRecordFile(std::uint32_t version = RecordFormat::Current) : m_version(version) { }
    std::uint32_t formatVersion() const override { return m_version; }
    std::uint32_t indexOfString(NameAtom name) const override
    {
        for (std::size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == name)
                return static_cast<std::uint32_t>(i);
        // Index 0 also belongs to the empty atom seeded below, so an unknown name is written as
        // the empty string.
        return 0;
    }
    NameAtom stringAt(std::uint32_t index) const override
    {
        if (strings.empty())
            return NameAtomTable::emptyAtom();
        // An index past the end falls back to entry 0 and does not fail.
        return index < strings.size() ? strings[index] : strings[0];
    }
    void addString(NameAtom name) override
    {
        if (strings.empty() || indexOfString(name) == 0)
            strings.push_back(name);
    }
    std::uint32_t indexOfFile(const TWString& name) const override
    {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].first == name)
                return static_cast<std::uint32_t>(i);
        // Files have a value of their own for "not found", as index 0 is an ordinary file here.
        return kNoFileIndex;
    }
    bool fileAt(std::uint32_t index, TWString& name, std::int32_t& version) const override
    {
        // On failure the caller's name and version stay untouched.
        if (index >= files.size())
            return false;
        name = files[index].first;
        version = files[index].second;
        return true;
    }
    void addFile(const TWString& name, std::int32_t version) override
    {
        // The first version wins: adding "a" at 1 and then at 2 keeps 1.
        if (indexOfFile(name) == kNoFileIndex)
            files.emplace_back(name, version);
    }
    ISceneGNode* lookupOrCreate(std::int32_t, std::uint32_t) override
    {
        throw IException(ErrorCode::General, "no children in these records");
    }

    std::vector<NameAtom> strings{NameAtomTable::emptyAtom()};
    std::vector<std::pair<TWString, std::int32_t>> files;

private:
    std::uint32_t m_version;
};

} // namespace SpeechTest
