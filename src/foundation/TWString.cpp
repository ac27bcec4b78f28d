/*
 * Supplies bounded formatting, ASCII case handling, trimming and token splitting. Formatting ends
 * up in vsprintf, which sprintf and formatString wrap, and text that does not fit throws. Case
 * changes touch ASCII letters only, so UTF-8 sequences pass through intact. A Tokenizer keeps its
 * own copy of the text and a position that moves forward with each token until done() turns true.
 */
#include "foundation/TWString.h"

#include "foundation/IException.h"

#include <cstdio>

namespace TW {

namespace {

template <class C>
C asciiLower(C c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <class C>
C asciiUpper(C c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 'a' + 'A') : c;
}

template <class C>
bool isBlank(C c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

template <class C>
TWBasicString<C>& TWBasicString<C>::sprintf(std::size_t n, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The argument list must be closed on the throwing path too, hence the catch that rethrows.
    try {
        vsprintf(n, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return *this;
}

// No argument may point into this string: the char version resizes and overwrites its own buffer
// while formatting.
template <class C>
TWBasicString<C>& TWBasicString<C>::vsprintf(std::size_t n, const char* format, va_list args)
{
    if constexpr (std::is_same_v<C, char>) {
        this->resize(n);
        // The string's buffer holds n bytes plus a terminator; the formatter may use
        // all n of them only when the text is shorter than n.
        int written = std::vsnprintf(this->data(), n, format, args);
        // vsnprintf returns the length the whole text needs, so a result equal to n already means
        // a lost character: n = 16 accepts at most 15.
        if (written < 0 || static_cast<std::size_t>(written) >= n)
            throw IException(1, "TWString<char>::sprintf: Memory overrun");
        this->resize(static_cast<std::size_t>(written));
    } else {
        TWBasicString<char> narrow;
        narrow.vsprintf(n, format, args);
        // Each byte becomes one UTF-16 unit without decoding, which suits ASCII text. A throw
        // above leaves this string unchanged.
        this->assign(narrow.begin(), narrow.end());
    }
    return *this;
}

template <class C>
int TWBasicString<C>::compareNoCase(std::basic_string_view<C> other) const
{
    const std::size_t n = std::min(this->size(), other.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII even where char is signed.
        auto a = static_cast<std::make_unsigned_t<C>>(asciiLower((*this)[i]));
        auto b = static_cast<std::make_unsigned_t<C>>(asciiLower(other[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (this->size() == other.size())
        return 0;
    // With an equal common part the shorter string comes first: "abc" against "ABCD" gives -1.
    return this->size() < other.size() ? -1 : 1;
}

template <class C>
TWBasicString<C>& TWBasicString<C>::toLower()
{
    for (auto& c : *this)
        c = asciiLower(c);
    return *this;
}

template <class C>
TWBasicString<C>& TWBasicString<C>::toUpper()
{
    for (auto& c : *this)
        c = asciiUpper(c);
    return *this;
}

template <class C>
bool TWBasicString<C>::isWhiteSpace(C c)
{
    return isBlank(c);
}

template <class C>
TWBasicString<C>& TWBasicString<C>::trim(int side, CharPredicate accept)
{
    if (!accept)
        return *this;
    // The right end goes first, so the erase on the left has less to move. If every character is
    // accepted, this pass empties the string and the left one finds nothing. A side outside the
    // three constants changes nothing.
    if (side == TrimRight || side == TrimBoth) {
        std::size_t n = this->size();
        while (n > 0 && accept((*this)[n - 1]))
            --n;
        this->resize(n);
    }
    if (side == TrimLeft || side == TrimBoth) {
        std::size_t i = 0;
        while (i < this->size() && accept((*this)[i]))
            ++i;
        this->erase(0, i);
    }
    return *this;
}

template <class C>
TWBasicString<C>& TWBasicString<C>::trimLeft()
{
    return trim(TrimLeft, &isWhiteSpace);
}

template <class C>
TWBasicString<C>& TWBasicString<C>::trimRight()
{
    return trim(TrimRight, &isWhiteSpace);
}

template <class C>
TWBasicString<C>& TWBasicString<C>::trim()
{
    return trim(TrimBoth, &isWhiteSpace);
}

// The header declares these instantiations extern, so the members are generated here; another
// character type needs its own line.
template class TWBasicString<char>;
template class TWBasicString<char16_t>;

// Keys that differ only in ASCII case count as the same key in a map.
bool TWStringNoCaseLess::operator()(std::string_view a, std::string_view b) const
{
    return TWString(a).compareNoCase(b) < 0;
}

TWString formatString(std::size_t n, const char* format, ...)
{
    TWString s;
    va_list args;
    va_start(args, format);
    try {
        s.vsprintf(n, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return s;
}

template <class S>
Tokenizer<S>::Tokenizer(const S& text, const S& delimiters, bool keepEmpty)
    : m_text(text), m_delimiters(delimiters), m_keepEmpty(keepEmpty)
{
    if (m_keepEmpty) {
        // Here a leading delimiter is not skipped: ",a" gives an empty token, then "a".
        m_done = m_text.empty();
    } else {
        skipDelimiters();
        // Moves to the first token at once, so done() is already right for a text of delimiters
        // only.
        m_lastStart = m_done ? -1 : m_position;
    }
}

template <class S>
void Tokenizer<S>::skipDelimiters()
{
    const auto n = m_text.size();
    std::size_t p = m_text.find_first_not_of(m_delimiters, static_cast<std::size_t>(m_position));
    if (m_delimiters.empty())
        p = static_cast<std::size_t>(m_position) < n ? static_cast<std::size_t>(m_position) : S::npos;
    if (p == S::npos) {
        m_done = true;
        m_position = 0;
    } else {
        m_position = static_cast<int>(p);
    }
}

template <class S>
S& Tokenizer<S>::nextToken(S& out)
{
    out.clear();
    // An empty result can also be a real token in keep-empty mode, so callers tell the end by
    // done().
    if (m_done)
        return out;
    const std::size_t n = m_text.size();
    std::size_t pos = static_cast<std::size_t>(m_position);
    std::size_t end;
    if (m_delimiters.empty()) {
        end = n;
    } else {
        end = m_text.find_first_of(m_delimiters, pos);
        if (end == S::npos)
            end = n;
        if (!m_keepEmpty) {
            // Needed when the delimiters change between calls. In "a,;b", reading "a" with ","
            // leaves the position on ";"; a next call with ";" steps over it and returns "b".
            while (end == pos && pos + 1 < n) {
                ++pos;
                end = m_text.find_first_of(m_delimiters, pos);
                if (end == S::npos)
                    end = n;
            }
        }
    }
    out.assign(m_text, pos, end - pos);
    m_lastStart = static_cast<int>(pos);
    m_position = static_cast<int>(end + 1);
    // True at the end of the text and also when the delimiter just found is its last character, so
    // "a," ends after "a". With keep-empty, "a,,b" gives "a", an empty token and "b".
    if (end + 1 >= n) {
        m_position = 0;
        m_done = true;
    } else if (!m_keepEmpty) {
        skipDelimiters();
    }
    return out;
}

// The new delimiters and mode stay in force for later calls.
template <class S>
S& Tokenizer<S>::nextToken(S& out, const S& delimiters, bool keepEmpty)
{
    m_delimiters = delimiters;
    m_keepEmpty = keepEmpty;
    return nextToken(out);
}

template class Tokenizer<TWString>;

} // namespace TW
