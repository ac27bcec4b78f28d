#pragma once
// Interned names: equal texts give the same atom on any thread, so names compare
// by pointer. Atoms stay valid until the exit handlers run.
#include "foundation/TWString.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace TW {

class NameAtom {
public:
    constexpr NameAtom() = default;
    constexpr explicit NameAtom(const TWString* text) : m_text(text) {}

    // A null atom reads as the empty text.
    const TWString& text() const;
    const char* c_str() const { return text().c_str(); }
    std::string_view view() const { return text().view(); }
    const TWString* get() const { return m_text; }
    bool isNull() const { return m_text == nullptr; }
    bool empty() const { return text().empty(); }

    friend bool operator==(NameAtom a, NameAtom b) { return a.m_text == b.m_text; }
    friend bool operator!=(NameAtom a, NameAtom b) { return a.m_text != b.m_text; }
    // Identity order, for maps keyed by atoms; not the order of the texts.
    friend bool operator<(NameAtom a, NameAtom b) { return std::less<const TWString*>{}(a.m_text, b.m_text); }

private:
    const TWString* m_text = nullptr;
};

class NameAtomTable {
public:
    static NameAtom intern(const char* text);
    static NameAtom intern(const TWString& text);
    static NameAtom intern(std::string_view text);
    static NameAtom intern(const std::string& text) { return intern(std::string_view(text)); }
    static NameAtom emptyAtom();
    // Exit handler: frees every atom. Interning afterwards starts a new table.
    static void clear();
    static std::size_t size();
};

// Shorthand for NameAtomTable::intern.
inline NameAtom atom(std::string_view text) { return NameAtomTable::intern(text); }

// Interns each maximal run of characters that are neither white space nor the
// delimiter; never produces an empty atom.
void splitToAtoms(std::vector<NameAtom>& out, const TWString& text, char delimiter);

// Numbers atoms densely in order of first addition (the string tables of files).
class ObjectIndexMap {
public:
    void add(NameAtom a);
    // 0 for a null atom or one never added.
    int indexOf(NameAtom a) const;
    bool contains(NameAtom a) const { return m_index.count(a.get()) != 0; }
    const std::vector<NameAtom>& objects() const { return m_objects; }
    std::size_t size() const { return m_objects.size(); }
    void clear()
    {
        m_index.clear();
        m_objects.clear();
    }

private:
    std::unordered_map<const TWString*, int> m_index;
    std::vector<NameAtom> m_objects;
};

} // namespace TW

template <>
struct std::hash<TW::NameAtom> {
    std::size_t operator()(TW::NameAtom a) const noexcept { return std::hash<const void*>{}(a.get()); }
};
