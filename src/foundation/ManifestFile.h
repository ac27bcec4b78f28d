#pragma once
// The manifest of an installation ("tarnwick.man"): INI text listing every file with
// its version, where it lives, whether it is in use while the program runs and on
// which platforms it applies. The self-update reads the installed manifest and a
// newer one and compares them to decide what to fetch, update, remove or leave alone.
//
// Format 2 (current):
//   [ Header ]   format = 2, version, minEffectiveDate, maxEffectiveDate
//   [ Product ]  free-form, kept as a dictionary
//   [ <entry> ]  name, version, type, lock, location, relativePath, platform,
//                systems, architectures, status, CRC, compress, computeCRC
// Format 1 (older): no header, one [ filelist ] section of "file name = version".
//
// A manifest may come from the network, so an entry cannot decide where files are
// written: an entry whose name or relative path is absolute, carries a drive or
// climbs with ".." never applies and has no path.
#include "foundation/TWString.h"
#include "foundation/Time.h"
#include "foundation/VDictionary.h"

#include <cstdint>
#include <map>
#include <set>
#include <string_view>

namespace TW {

class ManifestFileEntry {
public:
    enum FileClass : int { kNormalFile = 0, kManifest = 1, kExecutable = 2, kMacOSXPackage = 3, kNormalDir = 4 };
    enum Status : int { kCurrent = 0, kOrphan = 1, kPrune = 2 };
    enum Location : int { kApp = 0, kData = 1, kResource = 2, kCache = 3 };

    const TWString& name() const { return m_name; }
    std::uint32_t crc() const { return m_crc; }
    // Whether the entry names a "CRC" at all.
    bool crcGiven() const { return m_crcGiven; }
    int fileClass() const { return m_fileClass; }
    bool lock() const { return m_lock; }
    int status() const { return m_status; }
    int location() const { return m_location; }
    int platform() const { return m_platform; }
    const std::set<int>& systems() const { return m_systems; }
    const std::set<int>& architectures() const { return m_architectures; }
    const TWString& relativePath() const { return m_relativePath; }
    const TWString& sectionName() const { return m_sectionName; }
    bool compress() const { return m_compress; }
    bool computeCRC() const { return m_computeCRC; }
    int version() const { return m_version; }

    // The location folder, the relative path and the name joined with '\'; worked
    // out on first use. Empty for an entry whose name or relative path would lead
    // outside its location folder.
    const TWString& path();

    // Whether the entry is meant for the running system (family, OS and processor
    // architecture). An entry with an unsafe path never applies.
    bool applies() const;
    // The same rules for a given system (0 codes mean unknown).
    bool applies(int osFamily, int osCode, int architecture) const;

    // False when the name or the relative path is absolute ('/', '\' or a drive at
    // the start) or has a ".." component.
    bool pathIsSafe() const;

private:
    friend class ManifestFile;

    TWString m_name;
    TWString m_fullPath;
    std::uint32_t m_crc = 0;
    bool m_crcGiven = false;
    int m_fileClass = kNormalFile;
    bool m_lock = false;
    int m_status = kCurrent;
    int m_location = kApp;
    int m_platform = 0;
    std::set<int> m_systems;
    std::set<int> m_architectures;
    TWString m_relativePath;
    TWString m_sectionName;
    bool m_compress = false;
    bool m_computeCRC = false;
    int m_version = 0;
};

using ManifestNameSet = std::set<TWString>;

class ManifestFile {
public:
    using EntryMap = std::map<TWString, ManifestFileEntry, ByteStringLess>;

    ManifestFile();

    // Reads and interprets the file; any failure marks the manifest bad. Whatever the
    // manifest held before is dropped first (replaceAll excepted).
    void parseFile(const TWString& path);
    // The same for text already in memory; sourceName names it in log lines.
    void parseText(std::string_view text, const TWString& sourceName);

    // "tarnwick.man", or "tarnwick_<suffix>.man" with a suffix.
    static TWString fileName(const TWString& suffix = TWString());
    // The four folders entries are placed in (all "." until set).
    static void setLocationFolders(const TWString& app, const TWString& data, const TWString& resource,
                                   const TWString& cache);
    // "." for an unknown location.
    static TWString locationFolder(int location);

    // Copies the first entry of class MAN; false when there is none.
    bool manifestEntry(ManifestFileEntry& out) const;

    // Compares this (installed) manifest with a newer one. The sets are emptied first,
    // then filled with entry names. The result says how much the update touches: 0
    // nothing (the newer manifest is not newer), 1 only manifests, 2 ordinary files, 3
    // programs or files in use while the program runs. An entry to update whose class
    // is not supported throws IException 0x1C01.
    int compare(const ManifestFile& newer, ManifestNameSet& fetch, ManifestNameSet& update, ManifestNameSet& skip,
                ManifestNameSet& prune, ManifestNameSet& orphan) const;

    const EntryMap& entries() const { return m_entries; }
    EntryMap& entries() { return m_entries; }
    const VDictionary& product() const { return m_product; }
    int format() const { return m_format; }
    int version() const { return m_version; }
    bool bad() const { return m_bad; }
    // The newer manifest replaces the installation as a whole (set on either side).
    bool replaceAll() const { return m_replaceAll; }
    void setReplaceAll(bool replaceAll) { m_replaceAll = replaceAll; }
    // The date, and whether the header gave it (format 2).
    const IDate& minEffectiveDate(bool* given = nullptr) const;
    const IDate& maxEffectiveDate(bool* given = nullptr) const;

private:
    void reset();
    void interpret(const SectionMap& sections, const TWString& sourceName);
    void readFormat1(const SectionMap& sections, const TWString& sourceName);
    void readEntry(const TWString& sectionName, const VDictionary& section);

    EntryMap m_entries;
    VDictionary m_product;
    int m_format = 0;
    int m_version = 0;
    bool m_bad = false;
    bool m_replaceAll = false;
    IDate m_minEffectiveDate;
    IDate m_maxEffectiveDate;
    bool m_minEffectiveDateGiven = false;
    bool m_maxEffectiveDateGiven = false;
};

} // namespace TW
