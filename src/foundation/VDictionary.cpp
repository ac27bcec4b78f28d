/*
 * Implements the key lookup and text dump of the dictionary and the copying of configuration
 * sections in and out of it. Values are copied deeply on the way, so a dictionary filled from
 * sections does not share them. The merge functions build on operator[], find and copyOf, and
 * treat an empty target as a plain copy.
 */
#include "foundation/VDictionary.h"

namespace TW {

VDictionary::VDictionary(Entries entries)
{
    for (const auto& [key, value] : entries)
        (*this)[key] = value;
}

IVariant& VDictionary::operator[](std::string_view key)
{
    auto it = m_map.lower_bound(key);
    // lower_bound gave the first key not less than the wanted one, so the key is absent when that
    // is the end or a larger key. The same position then serves as the insertion hint, which saves
    // a second search.
    if (it == m_map.end() || key < it->first.view())
        it = m_map.emplace_hint(it, TWString(key), IVariant());
    return it->second;
}

const IVariant* VDictionary::find(std::string_view key) const
{
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

IVariant* VDictionary::find(std::string_view key)
{
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

bool VDictionary::erase(std::string_view key)
{
    auto it = m_map.find(key);
    if (it == m_map.end())
        return false;
    m_map.erase(it);
    // Tells readers that kept an entry's address to look the key up again.
    ++m_shape;
    return true;
}

void VDictionary::dump(TWString& out, int indent) const
{
    const std::size_t blanks = indent > 0 ? static_cast<std::size_t>(indent) : 0;
    for (const auto& [key, value] : m_map) {
        out.append(blanks, ' ');
        out += key;
        if (const VDictionary* nested = value.dictionary()) {
            out += ":\n";
            nested->dump(out, indent + 1);
        } else {
            out += ':';
            out += value.toString();
            out += '\n';
        }
    }
}

namespace {

CountedPointer<VDictionary> copyOf(const CountedPointer<VDictionary>& section)
{
    // A null section becomes an empty dictionary, so the entry still holds one.
    return section ? makeCounted<VDictionary>(*section) : makeCounted<VDictionary>();
}

} // namespace

void sectionsToDictionary(VDictionary& target, const SectionMap& sections)
{
    for (const auto& [name, section] : sections)
        target[name] = copyOf(section);
}

void dictionaryToSections(SectionMap& sections, const VDictionary& source)
{
    for (const auto& [key, value] : source) {
        CountedPointer<VDictionary>& section = sections[key];
        // Replace the content in place: whoever shares the section sees the new one.
        if (!section)
            section = makeCounted<VDictionary>();
        if (const VDictionary* d = value.dictionary())
            *section = *d;
        else
            section->clear();
    }
}

void mergeDictionary(VDictionary& target, const VDictionary& source)
{
    if (&target == &source)
        return;
    // The source may be held only by an entry of the target that gets overwritten.
    const auto keepSource = CountedPointer<VDictionary>::share(const_cast<VDictionary*>(&source));
    // Assignment changes shape(); the loop below only inserts or overwrites, which keeps it.
    if (target.empty()) {
        target = source;
        return;
    }
    for (const auto& [key, value] : source)
        target[key] = value;
}

void mergeSectionsIntoDictionary(VDictionary& target, const SectionMap& sections)
{
    if (target.empty()) {
        sectionsToDictionary(target, sections);
        return;
    }
    for (const auto& [name, section] : sections) {
        IVariant* slot = target.find(name);
        if (!slot) {
            target[name] = copyOf(section);
        } else if (VDictionary* held = slot->dictionary()) {
            // A null section leaves the held dictionary as it was.
            if (section)
                mergeDictionary(*held, *section);
        } else {
            *slot = copyOf(section);
        }
    }
}

} // namespace TW
