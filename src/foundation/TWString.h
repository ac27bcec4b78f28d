#pragma once
// The program's string: a byte string (UTF-8 here) with a bounded printf-style
// formatter, and its UTF-16 twin. Ordering is plain byte order (unsigned).
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace TW {

template <class C>
class TWBasicString : public std::basic_string<C> {
public:
    using Base = std::basic_string<C>;
    using Base::Base;
    using Base::operator=;

    TWBasicString() = default;
    TWBasicString(const Base& s) : Base(s) {}
    TWBasicString(Base&& s) noexcept : Base(std::move(s)) {}
    // A null C string gives the empty string rather than undefined behaviour.
    TWBasicString(const C* s) : Base(s ? Base(s) : Base()) {}
    TWBasicString(std::basic_string_view<C> s) : Base(s) {}

    TWBasicString& operator=(const C* s)
    {
        if (s)
            Base::assign(s);
        else
            Base::clear();
        return *this;
    }

    const Base& std() const { return *this; }
    std::basic_string_view<C> view() const { return std::basic_string_view<C>(this->data(), this->size()); }

    // Formats into at most n-1 characters; a longer result or a format error
    // throws IException code 1 "TWString<char>::sprintf: Memory overrun".
    TWBasicString& sprintf(std::size_t n, const char* format, ...) __attribute__((format(printf, 3, 4)));
    TWBasicString& vsprintf(std::size_t n, const char* format, va_list args);

    // Case-insensitive (ASCII) comparison: <0, 0, >0.
    int compareNoCase(std::basic_string_view<C> other) const;
    bool equalsNoCase(std::basic_string_view<C> other) const { return compareNoCase(other) == 0; }
    TWBasicString& toLower();
    TWBasicString& toUpper();
    TWBasicString lowered() const { TWBasicString s(*this); s.toLower(); return s; }
    // Which ends trim(side, accept) works on.
    static constexpr int TrimLeft = 0;
    static constexpr int TrimRight = 1;
    static constexpr int TrimBoth = 2;
    using CharPredicate = bool (*)(C);
    // Removes the characters the predicate accepts from one end, or both.
    TWBasicString& trim(int side, CharPredicate accept);
    // ASCII white space (blank, tab, CR, LF, VT, FF): a byte above 127 is part of a
    // UTF-8 sequence, and cutting it would break a character apart.
    static bool isWhiteSpace(C c);
    // Removes white space at both ends.
    TWBasicString& trim();
    TWBasicString& trimLeft();
    TWBasicString& trimRight();
    TWBasicString trimmed() const { TWBasicString s(*this); s.trim(); return s; }
    bool startsWith(std::basic_string_view<C> p) const { return this->view().substr(0, p.size()) == p; }
    bool endsWith(std::basic_string_view<C> p) const
    {
        return this->size() >= p.size() && this->view().substr(this->size() - p.size()) == p;
    }
};

using TWString = TWBasicString<char>;
using TWWString = TWBasicString<char16_t>;

extern template class TWBasicString<char>;
extern template class TWBasicString<char16_t>;

// Case-insensitive ordering for maps keyed by text.
struct TWStringNoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Builds a TWString with the bounded formatter (the limit n as in TWString::sprintf).
TWString formatString(std::size_t n, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Splits text at any character of a delimiter set. Without keep-empty, runs of
// delimiters count as one; a text that ends with a delimiter yields no empty token
// after it, in either mode.
template <class S>
class Tokenizer {
public:
    Tokenizer(const S& text, const S& delimiters, bool keepEmpty = false);
    virtual ~Tokenizer() = default;

    S& nextToken(S& out);
    S& nextToken(S& out, const S& delimiters, bool keepEmpty);
    bool done() const { return m_done; }
    int lastStart() const { return m_lastStart; }
    int position() const { return m_position; }

private:
    void skipDelimiters();

    S m_text;
    S m_delimiters;
    int m_position = 0;
    bool m_done = false;
    bool m_keepEmpty = false;
    int m_lastStart = -1;
};

extern template class Tokenizer<TWString>;

} // namespace TW

template <class C>
struct std::hash<TW::TWBasicString<C>> {
    std::size_t operator()(const TW::TWBasicString<C>& s) const noexcept
    {
        return std::hash<std::basic_string_view<C>>{}(s.view());
    }
};
