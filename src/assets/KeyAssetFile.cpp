/*
 * Reads and writes the tables at the start of a key asset file: names, files, classes, subkeys,
 * key lists, dependencies and node references. The object wraps another storage and passes reads
 * and writes on to it, strictly forward. Opened for reading, it loads the tables during
 * construction; opened for writing, it is filled through the table methods and then written by
 * write(). Later tables refer to earlier ones by index, so readHeader and write() must keep the
 * same order. Dependencies stay grouped by subkey and are merged when the same one comes in again.
 */
#include "assets/KeyAssetFile.h"

#include "assets/AssetError.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <algorithm>

namespace TW {

namespace {

// The first character lands in the highest byte, so written big-endian the signature reads as
// text: 'C', 'H', 'A', 'R' gives 0x43484152. The casts through unsigned char stop a negative char
// from spreading its sign into the other bytes.
constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// The major version is the upper 16 bits: 0x00080002 gives 8.
constexpr std::uint32_t major(std::uint32_t formatVersion)
{
    return formatVersion >> 16;
}

[[noreturn]] void throwCorrupt(const TWString& text)
{
    throw IException(AssetError::CorruptFile, text);
}

// Linear search keeps the keys in order of first appearance, which a set would lose.
void addKeyOnce(std::vector<TWString>& keys, const TWString& key)
{
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
}

} // namespace

void PbvEntry::addMemberName(const TWString& key)
{
    addKeyOnce(keys, key);
}

void PbvEntry::addMemberNames(const std::vector<TWString>& list)
{
    for (const TWString& key : list)
        addKeyOnce(keys, key);
}

void PbvEntry::mergeFrom(const PbvEntry& o)
{
    // An empty list stands for the whole asset, so it absorbs any other.
    if (keys.empty() || o.keys.empty())
        keys.clear();
    else
        addMemberNames(o.keys);
    // Runs in both cases, since the version counts even when the key list has just been emptied.
    raiseVersion(o.version);
}

// Authoring kinds share the signature of their published form, so the signature alone can't tell
// the two apart. The 0 for other kinds turns off the signature check in readHeader.
std::uint32_t KeyAssetFile::signatureOf(int kind)
{
    switch (kind) {
    case Character:
        return fourCC('C', 'H', 'A', 'R');
    case Scene:
    case AuthoringScene:
        return fourCC('S', 'C', 'E', 'N');
    case AssetBag:
    case AuthoringAssetBag:
        return fourCC('A', 'S', 'B', 'G');
    case ClassFile:
        return 0xCAFEB0EF;
    default:
        return 0;
    }
}

// When reading, this throws if the header is corrupt, of the wrong kind or too new, and the
// revision given here is replaced by the one in the file. When writing, the given revision is what
// write() puts out. The inner storage is used by every later read and write, so it must outlive
// this object.
KeyAssetFile::KeyAssetFile(Storage* inner, std::uint32_t revision, int kind)
    : m_inner(inner), m_expectedSignature(signatureOf(kind)), m_revision(revision), m_kind(kind)
{
    TW_CHECK(inner != nullptr);
    setCompact(true);
    // Must come before the isWriting() test below, which decides whether a header is expected.
    setWriting(inner->isWriting());
    if (!isWriting())
        readHeader();
}

KeyAssetFile::~KeyAssetFile() = default;

// ---- Storage slots

std::size_t KeyAssetFile::write(const void* data, std::size_t n)
{
    return m_inner->write(data, n);
}

std::size_t KeyAssetFile::read(void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    const std::size_t got = m_inner->read(data, n);
    // A short read throws instead of returning a smaller count, so the table readers below need no
    // end-of-file checks, and a corrupt, oversized count ends in this exception once the data runs
    // out.
    if (got < n)
        throwCorrupt(formatString(96, "KeyAssetFile::Read past end of file (%zu of %zu bytes)", got, n));
    return got;
}

std::uint64_t KeyAssetFile::size()
{
    return m_inner->size();
}

std::uint64_t KeyAssetFile::position()
{
    return m_inner->position();
}

// Tables are read and written in one forward pass; a caller that needs to skip data has to read
// through it.
bool KeyAssetFile::seek(std::int64_t, SeekOrigin)
{
    throw IException(AssetError::SeekNotImplemented, "KeyAssetFile::Seek() not implemented");
}

// ---- Reading

void KeyAssetFile::readHeader()
{
    // Every table is emptied first because the readers below append; leftovers would shift the
    // indices that the file's own tables use.
    m_strings.reset();
    m_files.clear();
    m_classes.clear();
    m_subkeys.clear();
    m_keyMap.clear();
    m_dependencies.clear();
    m_nodeRefs.clear();

    const std::uint32_t signature = readUInt32BE();
    if (m_expectedSignature != 0 && signature != m_expectedSignature)
        throw IException(AssetError::WrongSignature,
                         formatString(96, "File Signature is wrong version. Expected: 0x%x, Got: 0x%x",
                                      m_expectedSignature, signature));
    const std::uint32_t format = readUInt32BE();
    // Only the major part is compared, so a file with a newer minor version is still accepted.
    if (major(format) > major(RuntimeFormatVersion)) {
        postRuntimeVersionMismatch();
        throw IException(AssetError::RuntimeVersion, "Runtime is wrong version.");
    }
    // Set before the tables are read, because readClasses picks its layout by it.
    m_formatVersion = format;
    m_revision = readUInt32BE();
    // The strings come first, since classes, dependencies and node references name their entries
    // by index into them. The files must precede the key map, whose indices are checked against
    // the file table.
    readStrings();
    readFiles();
    readClasses();
    readSubkeys();
    readKeyMap();
    readDependencies();
    readNodeRefs();
}

void KeyAssetFile::readStrings()
{
    const std::uint32_t n = readCompactUInt();
    for (std::uint32_t i = 0; i < n; ++i) {
        TWString text;
        *this >> text;
        m_strings.add(NameAtomTable::intern(text));
    }
}

void KeyAssetFile::readFiles()
{
    const std::uint32_t m = readCompactUInt();
    for (std::uint32_t i = 0; i < m; ++i) {
        FileRef ref;
        *this >> ref.name;
        // The revision travels as unsigned and is stored signed; write() casts it back, so values
        // above the signed range survive the round trip.
        ref.version = static_cast<std::int32_t>(readCompactUInt());
        // The file holds no sizes, so references from here can't be used to tell how large a file
        // is.
        ref.size = 0;
        m_files.push_back(std::move(ref));
    }
}

void KeyAssetFile::readClasses()
{
    // Files of major version 8 and older carry no script byte: all their classes are scripts.
    const bool scriptByte = major(m_formatVersion) > 8;
    const std::uint32_t c = readCompactUInt();
    for (std::uint32_t i = 0; i < c; ++i) {
        KeyAssetClass entry;
        entry.name = m_strings.at(readCompactUInt());
        entry.version = readCompactUInt();
        entry.script = scriptByte ? readByte() != 0 : true;
        m_classes.push_back(entry);
    }
}

void KeyAssetFile::readSubkeys()
{
    const std::uint32_t s = readCompactUInt();
    for (std::uint32_t i = 0; i < s; ++i) {
        TWString subkey;
        *this >> subkey;
        m_subkeys.push_back(std::move(subkey));
    }
}

void KeyAssetFile::readKeyMap()
{
    const std::uint32_t k = readCompactUInt();
    for (std::uint32_t i = 0; i < k; ++i) {
        TWString key;
        *this >> key;
        std::vector<std::int32_t>& list = m_keyMap[key];
        // A key that appears twice keeps only its last list.
        list.clear();
        const std::uint32_t count = readCompactUInt();
        for (std::uint32_t j = 0; j < count; ++j) {
            // Indices are signed in the file, hence the test for negative values as well as for
            // the end of the table. Checking here lets later lookups rely on the lists.
            const std::int32_t index = readCompactInt();
            if (index < 0 || static_cast<std::size_t>(index) >= m_files.size())
                throwCorrupt(formatString(128, "KeyAssetFile: key index %d names no file (table of %zu)", index,
                                          m_files.size()));
            list.push_back(index);
        }
    }
}

void KeyAssetFile::readDependencies()
{
    // This is the number of entries over all groups, not the number of groups. With d = 3 and
    // groups of 2 and 1 entries, the outer loop runs twice, and the inner loop does the counting.
    const std::uint32_t d = readCompactUInt();
    std::uint32_t count = 0;
    while (count < d) {
        const NameAtom subkey = m_strings.at(readCompactUInt());
        const std::uint32_t g = readCompactUInt();
        for (std::uint32_t j = 0; j < g; ++j, ++count) {
            PbvEntry entry;
            entry.project = m_strings.at(readCompactUInt());
            entry.name = m_strings.at(readCompactUInt());
            entry.version = readCompactUInt();
            const std::uint32_t t = readCompactUInt();
            for (std::uint32_t n = 0; n < t; ++n)
                addKeyOnce(entry.keys, m_strings.at(readCompactUInt()).text());
            // Goes through the merge, so an entry repeated within one subkey's group ends up as a
            // single one.
            insertDependency(subkey, std::move(entry));
        }
    }
}

void KeyAssetFile::readNodeRefs()
{
    const std::uint32_t r = readCompactUInt();
    for (std::uint32_t i = 0; i < r; ++i) {
        KeyAssetNodeRef ref;
        ref.name = m_strings.at(readCompactUInt());
        ref.flags = readCompactUInt();
        m_nodeRefs.push_back(ref);
    }
}

// ---- Writing

void KeyAssetFile::write()
{
    // A key index that names no file would make a file that no reader accepts.
    for (const auto& [key, list] : m_keyMap)
        for (std::int32_t index : list)
            if (index < 0 || static_cast<std::size_t>(index) >= m_files.size())
                throwCorrupt(formatString(160, "KeyAssetFile::write: key \"%.64s\" lists index %d of %zu files",
                                          key.c_str(), index, m_files.size()));

    // The index check above runs before the first byte goes out, so a bad key list leaves the
    // storage untouched. From here on the order must mirror readHeader.
    writeUInt32BE(m_expectedSignature);
    writeUInt32BE(RuntimeFormatVersion);
    writeUInt32BE(m_revision);

    writeCompactUInt(m_strings.size());
    // Every name used by index further down must already be in this table; setClassTable,
    // addDependency and addNodeRef add theirs as they go.
    for (NameAtom name : m_strings.names())
        *this << name.text();

    writeCompactUInt(static_cast<std::uint32_t>(m_files.size()));
    for (const FileRef& ref : m_files) {
        *this << ref.name;
        writeCompactUInt(static_cast<std::uint32_t>(ref.version));
    }

    writeCompactUInt(static_cast<std::uint32_t>(m_classes.size()));
    for (const KeyAssetClass& entry : m_classes) {
        writeCompactUInt(m_strings.indexOf(entry.name));
        writeCompactUInt(entry.version);
        // Written whatever version was read, because the header carries RuntimeFormatVersion and
        // not m_formatVersion.
        writeByte(entry.script ? 1 : 0);
    }

    writeCompactUInt(static_cast<std::uint32_t>(m_subkeys.size()));
    for (const TWString& subkey : m_subkeys)
        *this << subkey;

    writeCompactUInt(static_cast<std::uint32_t>(m_keyMap.size()));
    for (const auto& [key, list] : m_keyMap) {
        *this << key;
        writeCompactUInt(static_cast<std::uint32_t>(list.size()));
        for (std::int32_t index : list)
            writeCompactInt(index);
    }

    writeDependencies();

    writeCompactUInt(static_cast<std::uint32_t>(m_nodeRefs.size()));
    for (const KeyAssetNodeRef& ref : m_nodeRefs) {
        writeCompactUInt(m_strings.indexOf(ref.name));
        writeCompactUInt(ref.flags);
    }
}

void KeyAssetFile::writeDependencies()
{
    // The total of entries over all groups, as readDependencies expects, not the number of groups.
    writeCompactUInt(static_cast<std::uint32_t>(m_dependencies.size()));
    for (auto group = m_dependencies.begin(); group != m_dependencies.end();) {
        // Entries with equal subkeys are adjacent in the multimap, so upper_bound gives the end of
        // the group. The inner loop moves the outer iterator on, which is why the outer loop has
        // no step of its own.
        const auto end = m_dependencies.upper_bound(group->first);
        writeCompactUInt(m_strings.indexOf(group->first));
        writeCompactUInt(static_cast<std::uint32_t>(std::distance(group, end)));
        for (; group != end; ++group) {
            const PbvEntry& entry = group->second;
            writeCompactUInt(m_strings.indexOf(entry.project));
            writeCompactUInt(m_strings.indexOf(entry.name));
            writeCompactUInt(entry.version);
            writeCompactUInt(static_cast<std::uint32_t>(entry.keys.size()));
            for (const TWString& key : entry.keys)
                writeCompactUInt(m_strings.indexOf(NameAtomTable::intern(key)));
        }
    }
}

// ---- Tables

void KeyAssetFile::resetTables()
{
    // The key lists hold indices into the file table emptied here, so they have to be set again
    // with setKeyFiles before the next write().
    m_files.clear();
    m_strings.reset();
    m_dependencies.clear();
}

void KeyAssetFile::setClassTable(const std::vector<KeyAssetClass>& classes)
{
    m_classes = classes;
    // write() stores classes by string index, so their names must be in the string table by then.
    for (const KeyAssetClass& entry : m_classes)
        m_strings.add(entry.name);
}

// Replaces the key's list, while files already in the table stay. Keys share table entries: files
// x, y for one key and y, z for another give the lists 0, 1 and 1, 2 in an empty table.
void KeyAssetFile::setKeyFiles(const TWString& key, const FileRefList& refs)
{
    std::vector<std::int32_t>& list = m_keyMap[key];
    list.clear();
    for (const FileRef& ref : refs)
        list.push_back(addFile(ref));
}

// Files are matched by name alone, and the higher revision wins: adding revision 5 and then 3
// keeps 5. Indices handed out earlier stay valid, because entries are only appended or updated in
// place.
std::int32_t KeyAssetFile::addFile(const FileRef& ref)
{
    const std::int32_t index = indexOfFile(ref);
    if (index < 0) {
        m_files.push_back(ref);
        return static_cast<std::int32_t>(m_files.size() - 1);
    }
    FileRef& stored = m_files[static_cast<std::size_t>(index)];
    // Revisions compare unsigned, as everywhere in the stores.
    if (static_cast<std::uint32_t>(ref.version) > static_cast<std::uint32_t>(stored.version))
        stored.version = ref.version;
    return index;
}

const FileRef& KeyAssetFile::fileAt(std::uint32_t index) const
{
    if (index >= m_files.size())
        throwCorrupt(formatString(96, "KeyAssetFile: file index %u names no file (table of %zu)", index,
                                  m_files.size()));
    return m_files[index];
}

// Gives -1 when no file has the name, which addFile takes as the sign to append.
std::int32_t KeyAssetFile::indexOfFile(const FileRef& ref) const
{
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].name == ref.name)
            return static_cast<std::int32_t>(i);
    return -1;
}

void KeyAssetFile::getKeyFiles(FileRefList& out, const TWString& key)
{
    if (!key.empty()) {
        // An unknown key yields no files, but operator[] enters it with an empty list; this is why
        // the method isn't const.
        for (std::int32_t index : m_keyMap[key])
            out.push_back(fileAt(static_cast<std::uint32_t>(index)));
    } else if (m_kind == Scene || m_kind == AuthoringScene) {
        // The empty key means the whole file table for scenes; for other kinds it adds nothing.
        out.insert(out.end(), m_files.begin(), m_files.end());
    }
}

void KeyAssetFile::getKeys(std::vector<TWString>& out) const
{
    for (const auto& entry : m_keyMap)
        out.push_back(entry.first);
}

void KeyAssetFile::insertDependency(NameAtom subkey, PbvEntry entry)
{
    // A null subkey and an empty one must land in the same group, so null is turned into the empty
    // atom before the lookup.
    if (subkey.isNull())
        subkey = NameAtomTable::emptyAtom();
    const auto range = m_dependencies.equal_range(subkey);
    for (auto it = range.first; it != range.second; ++it) {
        PbvEntry& stored = it->second;
        if (!stored.sameDependency(entry))
            continue;
        stored.mergeFrom(entry);
        return;
    }
    // The hint at the group's end puts the new entry after its equals, so a group keeps the order
    // of insertion.
    m_dependencies.emplace_hint(range.second, subkey, std::move(entry));
}

void KeyAssetFile::addDependency(NameAtom project, NameAtom name, const TWString* key, std::uint32_t version,
                                 NameAtom subkey)
{
    // An entry without a project or name is silently dropped, before anything reaches the string
    // table.
    if (project.isNull() || project.empty() || name.isNull() || name.empty())
        return;
    m_strings.add(project);
    m_strings.add(name);
    if (key)
        m_strings.add(NameAtomTable::intern(*key));
    m_strings.add(subkey);
    PbvEntry entry;
    // A null key leaves the list empty, which stands for the whole asset. Adding "a" and then "b"
    // gives both keys; a null key after them empties the list, and later keys no longer narrow it.
    if (key)
        entry.keys.push_back(*key);
    entry.version = version;
    entry.name = name;
    entry.project = project;
    insertDependency(subkey, std::move(entry));
}

void KeyAssetFile::addNodeRef(NameAtom name, bool bit1, bool bit2)
{
    m_strings.add(name);
    // Bit 0 is set on every reference: bit1 alone gives 3, bit2 alone 5, both 7. Repeated names
    // are not merged.
    m_nodeRefs.push_back({name, 1u | (bit1 ? 2u : 0u) | (bit2 ? 4u : 0u)});
}

void KeyAssetFile::getDependencies(std::vector<PbvEntry>& out, NameAtom subkey) const
{
    // Here keys only add up: no entry's list is emptied.
    const auto merge = [&out](const PbvEntry& entry) {
        // The search also covers entries the caller had in the list before the call, so results
        // from several key files can be gathered in one list.
        for (PbvEntry& o : out) {
            if (o.sameDependency(entry)) {
                for (const TWString& key : entry.keys)
                    addKeyOnce(o.keys, key);
                o.version = std::max(o.version, entry.version);
                return;
            }
        }
        out.push_back(entry);
    };

    // Without a subkey all groups are merged, so a dependency listed under two subkeys comes out
    // once, with the higher version.
    if (subkey.isNull() || subkey.empty()) {
        for (const auto& [group, entry] : m_dependencies)
            merge(entry);
    } else {
        const auto range = m_dependencies.equal_range(subkey);
        for (auto it = range.first; it != range.second; ++it)
            merge(it->second);
    }

    // Classes that are not scripts depend on the asset of their dotted name:
    // "project.name" or "project.name(arguments)".
    for (const KeyAssetClass& entry : m_classes) {
        // These class dependencies are added whatever subkey was asked for.
        if (entry.script)
            continue;
        const std::string_view text = entry.name.view();
        const std::size_t dot = text.rfind('.');
        // Without a dot there is no project to name, so the class adds no dependency.
        if (dot == std::string_view::npos)
            continue;
        const std::size_t paren = text.find('(');
        // For "city.Door(red)" the dot is at 4 and the parenthesis at 9, so the project is "city"
        // and the name is the 4 characters "Door". Without a parenthesis the name runs to the end
        // of the text.
        const std::size_t end = paren != std::string_view::npos && paren > dot ? paren : text.size();
        PbvEntry dependency;
        dependency.version = entry.version;
        dependency.project = NameAtomTable::intern(text.substr(0, dot));
        dependency.name = NameAtomTable::intern(text.substr(dot + 1, end - dot - 1));
        merge(dependency);
    }
}

} // namespace TW
