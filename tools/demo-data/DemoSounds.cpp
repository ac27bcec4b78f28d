#include "DemoSounds.h"

#include "audio/SoundFileHeaders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace TW;

namespace DemoData {

namespace {

constexpr std::uint32_t kRate = 22050;

bool readWhole(const TWString& path, std::string& out)
{
    errno = 0;
    std::ifstream in(path.std(), std::ios::binary);
    const int error = in ? 0 : errno;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad() || out.empty()) {
        std::fprintf(stderr, "demo-data: cannot read %s (%s)\n", path.c_str(),
                     error ? std::strerror(error) : "empty or unreadable");
        return false;
    }
    return true;
}

// Raw 16-bit mono samples as a ".pcm" file; its length in ms.
bool wrapped(const TWString& folder, const char* name, DemoSounds& out, std::uint32_t& ms)
{
    std::string samples;
    if (!readWhole(folder + "/" + name + ".s16", samples))
        return false;
    TWAudio::PcmHeaderFields f;
    f.sampleRate = kRate;
    f.outputBytes = static_cast<std::uint32_t>(samples.size());
    ms = static_cast<std::uint32_t>(samples.size() / 2 * 1000 / kRate);
    out.files.emplace_back(FileRef(TWString(name) + ".pcm", 1), TWAudio::pcmHeader(f) + samples);
    return true;
}

} // namespace

bool readDemoSounds(const TWString& folder, DemoSounds& out)
{
    out = DemoSounds();
    if (!wrapped(folder, kChimeSound, out, out.chimeMs) || !wrapped(folder, kSpeechSound, out, out.speechMs))
        return false;
    for (const char* extension : {".tms", ".pho"}) {
        std::string bytes;
        if (!readWhole(folder + "/" + kSpeechSound + extension, bytes))
            return false;
        out.files.emplace_back(FileRef(TWString(kSpeechSound) + extension, 1), std::move(bytes));
    }
    std::string sentence;
    if (!readWhole(folder + "/" + kSpeechSound + ".txt", sentence))
        return false;
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r'))
        sentence.pop_back();
    out.sentence = TWString(sentence);
    return true;
}

} // namespace DemoData
