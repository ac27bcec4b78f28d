// The record files: the pass phrase, the folder, the numbering, the stored layout
// and storeLog.
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/XStorage.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SuperLogInternal.h"

// Turns a finished record into an enciphered file and back. storeLog copies the current record
// with the customization applied, takes the next number and lets writeRecordFile encipher and
// write the copy; readRecordFile deciphers such a file and readRecordBody parses it. Both
// directions use one pass phrase, kept with the folder and the numbering in a single state under
// folderLock. The phrase must therefore be configured before files are written or read. The define
// has to stand before md5.h, which tests for it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/cryptlib.h>
#include <cryptopp/md5.h>

#include <cerrno>
#include <cxxabi.h>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace TW {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordCategory = "Supervisor";
// The project's pieces; an installation may set its own three settings.
constexpr std::uint32_t kDefaultKeyNumber = 0x4c535754u;
constexpr const char* kDefaultKeyText1 = "tarnwickLog";
constexpr const char* kDefaultKeyText2 = "clickStream";
// The pieces are joined without length marks, so the fixed length is what keeps the bounds between
// them unambiguous.
constexpr std::size_t kKeyTextLength = 11;

// One state for the process. A thread that holds folderLock takes it again (storeLog calls
// recordPath, which calls folder), so the lock must stay re-entrant.
struct SuperLogFileState {
    // Guards the phrase, the folder flag and the numbering; held while a file is
    // numbered and written and while the folder is listed.
    Mutex folderLock;
    // Raw digest bytes, not text. Empty means not made yet, which a digest of 16 bytes cannot be
    // mistaken for.
    std::string passPhrase;
    // The last folder created without error; folder() tries again while this differs from the
    // wanted path.
    TWString madeFolder;
    bool numbered = false;
    std::int32_t nextNumber = 1;
};

SuperLogFileState& superLogFiles()
{
    // C++ makes this initialisation thread-safe, so the lock inside needs no other lock to be
    // reached.
    static SuperLogFileState state;
    return state;
}

// MD5 over number, text1, number again, text2: 4 + 11 + 4 + 11 = 30 bytes in, 16 bytes out. Any
// change to the order or the bytes yields another phrase, and files already stored no longer
// decipher.
std::string superLogPhrase(std::uint32_t number, const std::string& text1, const std::string& text2)
{
    std::string pieces;
    // Low byte first on every machine: 0x01020304 goes in as 04 03 02 01.
    const auto addNumber = [&pieces](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            pieces.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    addNumber(number);
    pieces += text1;
    addNumber(number);
    pieces += text2;
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                          reinterpret_cast<const CryptoPP::byte*>(pieces.data()), pieces.size());
    return digest;
}

// Decimal (a leading minus allowed) or 0x hexadecimal, within 32 bits.
std::optional<std::uint32_t> parseKeyNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // 64 bits wide, so that both the signed and the unsigned 32-bit range fit before the check
    // below.
    std::int64_t value = 0;
    std::from_chars_result result{};
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        result = std::from_chars(first + 2, last, value, 16);
    else
        result = std::from_chars(first, last, value, 10);
    // The whole text must be used up: "12a" is refused, and so is "4294967296", one above the
    // range. "-1" is accepted and becomes 0xffffffff.
    if (result.ec != std::errc() || result.ptr != last || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The setting's text, or the default when it is absent or of another form (logged
// without the value: the pieces are a secret).
std::string keySetting(AConfigFile* config, const char* key, const char* fallback)
{
    if (!config)
        return fallback;
    const IVariant value = config->getValue("AppConfig", key, IVariant());
    if (value.isNull())
        return fallback;
    std::string text(value.toString().view());
    // The text is not trimmed, so a trailing space counts towards the length and leads to the
    // default.
    if (text.size() != kKeyTextLength) {
        TW_LOG(LogLevel::Error, kRecordCategory, "SuperLog", "configure",
               "[AppConfig] " << key << " is not " << static_cast<int>(kKeyTextLength)
                              << " characters long; the default is used.");
        return fallback;
    }
    return text;
}

std::uint32_t keyNumberSetting(AConfigFile* config)
{
    if (!config)
        return kDefaultKeyNumber;
    const IVariant value = config->getValue("AppConfig", "SuperLogKeyNumber", IVariant());
    if (value.isNull())
        return kDefaultKeyNumber;
    std::string text(value.toString().view());
    // Only the end is trimmed; from_chars skips no leading blanks, so a blank in front makes the
    // number invalid.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (const std::optional<std::uint32_t> number = parseKeyNumber(text))
        return *number;
    TW_LOG(LogLevel::Error, kRecordCategory, "SuperLog", "configure",
           "[AppConfig] SuperLogKeyNumber is not a 32-bit number; the default is used.");
    return kDefaultKeyNumber;
}

// Hands out a copy made under the lock, so a configure running meanwhile cannot change it in the
// caller's hands. Without an earlier configure the defaults are put in force here.
std::string currentPassPhrase()
{
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    if (state.passPhrase.empty())
        state.passPhrase = superLogPhrase(kDefaultKeyNumber, kDefaultKeyText1, kDefaultKeyText2);
    return state.passPhrase;
}

// The file name without extension as a record number; 0 when it is not one (or is
// too large to number after).
std::int32_t recordNumberOf(const fs::path& file)
{
    const std::string stem = file.stem().string();
    std::int64_t value = 0;
    const auto result = std::from_chars(stem.data(), stem.data() + stem.size(), value, 10);
    // INT32_MAX itself is refused because the caller adds 1 to the greatest number. "00000012"
    // gives 12, "notes" gives 0.
    if (stem.empty() || result.ec != std::errc() || result.ptr != stem.data() + stem.size() || value < 0 ||
        value >= INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(value);
}

// Under the folder lock: the numbering from the files present, once.
void numberFromFolderLocked(SuperLogFileState& state)
{
    // Later numbers come from counting on, so they do not fall back when the forwarder removes
    // files.
    if (state.numbered)
        return;
    state.numbered = true;
    std::int32_t greatest = 0;
    std::error_code error;
    // folder() creates the folder if need be. The error-code forms end the loop instead of
    // throwing; with no numbered file found, numbering begins at 1.
    for (fs::directory_iterator it(std::string(SuperLog::folder().view()), error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error))
            greatest = std::max(greatest, recordNumberOf(it->path()));
    }
    state.nextNumber = greatest + 1;
}

} // namespace

// The next use lists the folder anew. The pass phrase is kept.
void superLogResetNumbering()
{
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    state.numbered = false;
    state.nextNumber = 1;
    // Forgotten as well, so that folder() creates the directory again even when the path is the
    // same.
    state.madeFolder = TWString();
}

// superLogFirstMade calls this before forwarding starts, while the old files are still there: with
// 7 as the greatest, the next is 8 even if all are uploaded and removed first.
void superLogNumberFolder()
{
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    numberFromFolderLocked(state);
}

// The forwarder lists the folder under this lock, and storeLog holds it while writing, so a
// listing does not catch a file half written.
Mutex& superLogFolderLock()
{
    return superLogFiles().folderLock;
}

void SuperLog::configure(AConfigFile* config)
{
    const std::uint32_t number = keyNumberSetting(config);
    const std::string text1 = keySetting(config, "SuperLogKeyText1", kDefaultKeyText1);
    const std::string text2 = keySetting(config, "SuperLogKeyText2", kDefaultKeyText2);
    const std::string phrase = superLogPhrase(number, text1, text2);
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    // Files enciphered under the former phrase cannot be read from here on, and the forwarder
    // removes unreadable files unsent; set the phrase before forwarding begins.
    state.passPhrase = phrase;
}

TWString SuperLog::folder()
{
    const TWString folder = superLogHost().cacheFolder() + "/superlog";
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    if (state.madeFolder != folder) {
        std::error_code error;
        fs::create_directories(std::string(folder.view()), error);
        // The error is tested, not the return value, which is also false when the folder already
        // exists. After a failure the path is still returned and the next call tries again.
        if (error)
            TW_LOG(LogLevel::Warning, kRecordCategory, "SuperLog", "folder",
                   "Cannot create " << folder << ": " << error.message());
        else
            state.madeFolder = folder;
    }
    return folder;
}

TWString SuperLog::recordPath(std::int32_t number)
{
    char name[32];
    // 42 becomes "/00000042". The padding makes text order, in which the forwarder sorts, agree
    // with number order, and its listing takes only names that begin with 0.
    std::snprintf(name, sizeof name, "/%08d", number);
    return folder() + name;
}

std::int32_t SuperLog::nextRecordNumber()
{
    SuperLogFileState& state = superLogFiles();
    MutexLock hold(state.folderLock);
    numberFromFolderLocked(state);
    // Reserves nothing: the number stays free until storeLog takes it.
    return state.nextNumber;
}

void SuperLog::writeRecordFile(const TWString& path, const NumberedName& login, const ISuperLogRecord& record,
                               const TWString& sessionId)
{
    // The file is built in memory first, so an exception while enciphering leaves nothing on disk.
    MemStorage out(true);
    out.setCompact(true);
    {
        XStorage body(&out, makePassphraseCipher(currentPassPhrase(), true));
        body.setCompact(true);
        // readRecordBody depends on this order and on the compact form. A negative number survives
        // the cast: -1 is written as 4294967295 and read back as -1.
        body.writeCompactUInt(static_cast<std::uint32_t>(login.number));
        body << login.name;
        body << record;
        body << sessionId;
        body.Close();
    }
    std::ofstream file(std::string(path.view()), std::ios::binary | std::ios::trunc);
    if (!file)
        throw IException(1, "Cannot open " + std::string(path.view()) + " for writing");
    file.write(out.buffer().data(), static_cast<std::streamsize>(out.buffer().size()));
    // Closed before the test, since buffered bytes may fail only when they are flushed.
    file.close();
    if (!file)
        throw IException(1, "Cannot write " + std::string(path.view()));
}

void SuperLog::readRecordFile(const TWString& path, NumberedName& login, ISuperLogRecord& record,
                              TWString& sessionId)
{
    std::ifstream file(std::string(path.view()), std::ios::binary);
    if (!file)
        throw IException(1, "Cannot open " + std::string(path.view()));
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw IException(1, "Cannot read " + std::string(path.view()));
    MemStorage in(std::move(bytes), false);
    std::string body;
    {
        XStorage plain(&in, makePassphraseCipher(currentPassPhrase(), false));
        const std::uint64_t size = plain.size();
        body.resize(static_cast<std::size_t>(size));
        if (size != 0)
            plain.read(body.data(), body.size());
    }
    readRecordBody(body, login, record, sessionId);
}

void SuperLog::readRecordBody(const std::string& body, NumberedName& login, ISuperLogRecord& record,
                              TWString& sessionId)
{
    MemStorage in(body, false);
    in.setCompact(true);
    // Parsed into locals and moved out at the end, so a body that fails midway leaves the caller's
    // objects untouched.
    NumberedName user;
    user.number = static_cast<std::int32_t>(in.readCompactUInt());
    in >> user.name;
    ISuperLogRecord read;
    in >> read;
    TWString session;
    if (in.position() < in.size())
        in >> session;
    login = std::move(user);
    record = std::move(read);
    sessionId = std::move(session);
}

void SuperLog::storeLog()
{
    try {
        ISuperLogRecord stored;
        {
            // Name, category and events are copied under one hold, so they belong to the same
            // record. The customization shapes only the copy; m_record keeps its own values.
            MutexLock hold(m_lock);
            if (m_storingOff)
                return;
            LogRecordCustomization& custom = customizationLocked();
            stored.m_info.name = custom.nameFor(m_record.m_info.name);
            stored.m_info.category = custom.categoryFor(m_record.m_info.category);
            stored.m_info.difficulty = m_record.m_info.difficulty;
            stored.m_info.score = m_record.m_info.score;
            stored.m_start = m_record.m_start;
            stored.m_events = m_record.m_events;
            stored.m_scoring = custom.scoringFor(m_record.m_scoring);
        }
        NumberedName login;
        TWString sessionId;
        // Checked before a number is taken, so a record without name, start time or logged-in user
        // leaves no gap.
        if (stored.m_info.name.empty() || stored.m_start.seconds() <= 0 ||
            !superLogHost().session(login, sessionId))
            return;
        SuperLogFileState& state = superLogFiles();
        // Held across numbering and writing, so two threads cannot get the same number.
        MutexLock hold(state.folderLock);
        numberFromFolderLocked(state);
        // Spent even when the write throws: if 8 fails, the next record gets 9.
        const std::int32_t number = state.nextNumber++;
        writeRecordFile(recordPath(number), login, stored, sessionId);
        TW_LOG(LogLevel::Debug, kRecordCategory, "SuperLog", "storeLog",
               "Wrote log record #" << number << ", for sessionID: " << sessionId);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kRecordCategory, "SuperLog", "storeLog", "Caught " << e);
    } catch (const std::exception& e) {
        TW_LOG(LogLevel::Warning, kRecordCategory, "SuperLog", "storeLog", "Caught " << e.what());
    } catch (const abi::__forced_unwind&) {
        // Thread cancellation in glibc unwinds with this exception; the handler below would
        // swallow it, and the process would be aborted.
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Error, kRecordCategory, "SuperLog", "storeLog", "Caught unknown exception");
    }
}

} // namespace TW
