#pragma once
// Reader of the run-length coded rows of cached images. A row is a sequence of
// segments until the image width is covered: a run (a count and an index, the
// index repeated) and literals (a count and that many indices). Plain coding
// always stores the run's index; mode coding stores it only for a non-zero
// count and lets a byte above 250, where a count is expected, set the mode for
// the rest of the image: bit 1 gives runs of a non-zero index an alpha byte,
// bit 0 gives every literal one. Index 0 is transparent.
//
// Every read is bounded by the data's end and every row by the width, whatever
// the bytes say; a row that does not end exactly at the width, or data that
// ends early, marks the reader bad (images are checked once when loaded).
#include <cstddef>
#include <cstdint>

namespace TW {

class RleRowCodec {
public:
    static constexpr std::uint8_t kFirstMode = 252;

    RleRowCodec() = default;
    RleRowCodec(const std::uint8_t* start, const std::uint8_t* end, std::int32_t width, std::int32_t height,
                bool modeCoded)
        : m_start(start), m_end(end), m_cursor(start), m_width(width), m_height(height), m_modeCoded(modeCoded)
    {
    }

    // True when every one of the rows ends exactly at the width inside the data.
    static bool validate(const std::uint8_t* start, const std::uint8_t* end, std::int32_t width, std::int32_t height,
                         bool modeCoded);

    struct Mark {
        const std::uint8_t* cursor;
        std::uint8_t mode;
        std::int32_t row;
    };
    Mark mark() const { return {m_cursor, m_mode, m_row}; }
    void restore(const Mark& m)
    {
        m_cursor = m.cursor;
        m_mode = m.mode;
        m_row = m.row;
    }
    void rewind() { restore({m_start, kFirstMode, 0}); }

    void skipRows(std::int32_t count);
    // The index at (x, y) and, when the pixel carries one, its alpha; a literal
    // whose alpha is 0 reads as index 0. False off the image or the data.
    bool indexAt(std::int32_t x, std::int32_t y, std::uint8_t& index, std::int32_t* alpha = nullptr);
    // One row each; fillZero writes index 0 (colour 0) where a run of index 0
    // stands, else those pixels are left as they are. out holds width elements
    // (3 bytes each for decodeRowTo24).
    void decodeRowToIndices(std::uint8_t* out, bool fillZero);
    void decodeRowToColors(const std::uint32_t* colours, std::uint32_t* out, bool fillZero);
    void decodeRowTo24(const std::uint32_t* colours, std::uint8_t* out, bool fillZero);
    // Columns [x0, x0 + count) of the next row as indices, runs of 0 written.
    void decodeSpanToIndices(std::int32_t x0, std::int32_t count, std::uint8_t* out);

    // Walks one row: run(x, n, index, alpha, hasAlpha) for each run (n >= 1,
    // n never beyond the width) and literal(x, index, alpha, hasAlpha) for each
    // literal pixel.
    template <class Run, class Literal>
    void walkRow(Run&& run, Literal&& literal)
    {
        // The reader's state in locals: the callbacks write pixels through byte
        // pointers, which would otherwise make every member be read again.
        const std::uint8_t* const end = m_end;
        const std::int32_t width = m_width;
        const bool modeCoded = m_modeCoded;
        std::uint8_t mode = m_mode;
        std::int32_t x = 0;
        const std::uint8_t* p = m_cursor;
        const auto failed = [&] {
            m_mode = mode;
            fail();
        };
        while (x < width) {
            if (p >= end)
                return failed();
            std::uint32_t count = *p++;
            if (modeCoded && count > 250) {
                mode = static_cast<std::uint8_t>(count);
                if (p >= end)
                    return failed();
                count = *p++;
            }
            if (count > 0 || !modeCoded) {
                if (p >= end)
                    return failed();
                const std::uint8_t index = *p++;
                std::uint32_t alpha = 255;
                bool hasAlpha = false;
                if (modeCoded && count > 0 && index != 0 && (mode & 2)) {
                    if (p >= end)
                        return failed();
                    alpha = *p++;
                    hasAlpha = true;
                }
                if (count > std::uint32_t(width - x))
                    return failed();
                if (count > 0)
                    run(x, std::int32_t(count), index, alpha, hasAlpha);
                x += std::int32_t(count);
            }
            if (p >= end)
                return failed();
            const std::uint32_t literals = *p++;
            if (literals == 0)
                continue; // runs follow runs in most coded rows
            const bool literalAlpha = modeCoded && (mode & 1);
            const std::size_t bytes = std::size_t(literals) * (literalAlpha ? 2 : 1);
            if (literals > std::uint32_t(width - x) || std::size_t(end - p) < bytes)
                return failed();
            if (literalAlpha) {
                for (std::uint32_t i = 0; i < literals; ++i, p += 2)
                    literal(x + std::int32_t(i), p[0], std::uint32_t(p[1]), true);
            } else {
                for (std::uint32_t i = 0; i < literals; ++i)
                    literal(x + std::int32_t(i), p[i], 255u, false);
                p += literals;
            }
            x += std::int32_t(literals);
        }
        m_mode = mode;
        m_cursor = p;
        ++m_row;
    }

    bool bad() const { return m_bad; }
    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::int32_t row() const { return m_row; }
    bool atEnd() const { return m_row >= m_height || m_cursor >= m_end; }

private:
    void fail()
    {
        // Nothing more is read from damaged data.
        m_bad = true;
        m_cursor = m_end;
        m_row = m_height;
    }

    const std::uint8_t* m_start = nullptr;
    const std::uint8_t* m_end = nullptr;
    const std::uint8_t* m_cursor = nullptr;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_row = 0;
    std::uint8_t m_mode = kFirstMode;
    bool m_modeCoded = false;
    bool m_bad = false;
};

} // namespace TW
