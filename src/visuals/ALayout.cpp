/*
 * Places the children of a layout frame by one of several strategies and stores each strategy's
 * settings. createLayout builds the object for a code and attaches it to a frame; bounds and
 * insets must be set before doLayout, which reads them and leaves a rectangle in m_result. Flow,
 * tiler and grid collect their children through takingPart, box looks its pieces up by name, and
 * fixed and border move nothing. Where a kind overrides Write and Read, both call the base first,
 * so the insets lead the record, and both must then handle the same fields in the same order.
 */
#include "visuals/ALayout.h"

#include "foundation/Storage.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "visuals/MSizeMove.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace TW {

namespace {

// A float as a whole number (0 when it is not finite).
std::int64_t wholeOf(float value)
{
    // Clamping comes before the cast because 1e15 fits a 64-bit integer, so a huge value or an
    // infinity ends at plus or minus 1e15. The cast drops the fraction towards zero: 7.9 gives 7
    // and -7.9 gives -7.
    const double v = std::clamp(double(value), -1e15, 1e15);
    return std::isfinite(v) ? static_cast<std::int64_t>(v) : 0;
}

// Stores a setting as a 16-bit whole number. The fraction is lost (2.5 is stored as 2) and values
// outside the range stop at its ends, so 40000 becomes 32767; readShort returns that stored value,
// not the one set.
void writeShort(Storage& storage, float value)
{
    const double v = std::clamp(double(value), -32768.0, 32767.0);
    storage << static_cast<short>(std::isfinite(v) ? v : 0.0);
}

float readShort(Storage& storage)
{
    short v = 0;
    storage >> v;
    return float(v);
}

// A child the layout places: its size-and-move interface, or a group moved by
// its location when it has none (flow only).
struct LayoutChild {
    // Neither pointer is owned, so an entry must not outlive the doLayout run that collected it.
    ISceneGNode* node = nullptr;
    MSizeMove* sizeMove = nullptr;
};

// The interface a child is placed through: a proto reference with children lends its first child's.
MSizeMove* layoutSizeMove(ISceneGNode* child)
{
    // Goes one level down only: the first child is queried directly, even if it is a proto
    // reference itself. A reference without children falls through to its own interface.
    if (child && child->GetClassID() == NodeClassId::IProtoRef)
        if (MGroup* group = child->asGroup(); group && group->childCount() > 0)
            return querySizeMove(group->children().front());
    return querySizeMove(child);
}

// The frame's children that are visible or input-enabled and have the interface;
// with groupsToo, also such groups without it.
std::vector<LayoutChild> takingPart(ISceneGNode* frame, bool groupsToo = false)
{
    // Keeps the child order, which is the order in which the layouts fill their cells. Without
    // groupsToo each entry has a non-null sizeMove, and the grid relies on that when it calls the
    // interface unchecked.
    std::vector<LayoutChild> out;
    MGroup* group = frame ? frame->asGroup() : nullptr;
    if (!group)
        return out;
    for (ISceneGNode* child : group->children()) {
        if (!child || !(child->isVisible() || child->isInputEnabled()))
            continue;
        MSizeMove* sm = layoutSizeMove(child);
        if (sm || (groupsToo && child->asGroup()))
            out.push_back({child, sm});
    }
    return out;
}

FRect alignedIn(const FRect& r, const FRect& area, std::uint32_t flags)
{
    // Within a direction the lowest bit wins, so 0x1 together with 0x4 aligns left. x and y are
    // absolute targets: centring a width of 20 in an area from 10 to 110 gives 10 + (100 - 20) / 2
    // = 50. A direction with no bit set goes to 0, not to the area's edge.
    float x = 0.0f, y = 0.0f;
    if (flags & 0x1)
        x = area.left;
    else if (flags & 0x2)
        x = area.left + (area.width() - r.width()) * 0.5f;
    else if (flags & 0x4)
        x = area.left + area.width() - r.width();
    if (flags & 0x8)
        y = area.top;
    else if (flags & 0x10)
        y = area.top + (area.height() - r.height()) * 0.5f;
    else if (flags & 0x20)
        y = area.top + area.height() - r.height();
    return r.moved(x - r.left, y - r.top);
}

bool finiteRect(const FRect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Places a child on the rectangle: through its interface, or a group by its location
// so that the centre of its bounds (without that location) lands on the rectangle's.
void placeChild(const LayoutChild& child, const FRect& r)
{
    // A rectangle with a NaN or infinite edge is dropped, and the child stays where it was.
    if (!finiteRect(r))
        return;
    if (child.sizeMove) {
        child.sizeMove->setRect(r, false);
        return;
    }
    if (MGroup* group = child.node->asGroup()) {
        // These bounds already include the group's present location, hence the subtraction. Bounds
        // from 110 to 130 at location 100 give cx = 20; a target centred on 50 then needs location
        // 50 - 20 = 30.
        const FRect b = group->GetWorldBounds();
        const float cx = (b.left + b.right) * 0.5f - group->locationX();
        const float cy = (b.top + b.bottom) * 0.5f - group->locationY();
        group->SetGroupLocation((r.left + r.right) * 0.5f - cx, (r.top + r.bottom) * 0.5f - cy);
    }
}

// The flow takes only the width and height from this; the position is replaced when the child is
// placed.
FRect childSize(const LayoutChild& child)
{
    if (child.sizeMove)
        return child.sizeMove->getFinalRect();
    if (MGroup* group = child.node->asGroup())
        return group->GetWorldBounds();
    return FRect();
}

// Supplies clone and getType once for the concrete kinds. Kind must be the very class that derives
// from this, since clone casts *this to it and copy-constructs the result. The copy keeps the same
// frame pointer until attach is called on it.
template <class Kind, std::int32_t Code>
class SimpleLayout : public ALayout {
public:
    std::unique_ptr<ALayout> clone() const override { return std::make_unique<Kind>(static_cast<const Kind&>(*this)); }
    std::int32_t getType() const override { return Code; }
};

class FixedLayout : public SimpleLayout<FixedLayout, LayoutKind::Fixed> {
public:
    // Uses the outer bounds, without taking off the insets, and leaves the children where they
    // are.
    void doLayout(float) override { m_result = m_bounds; }
};

class BorderLayout : public SimpleLayout<BorderLayout, LayoutKind::Border> {
public:
    void doLayout(float) override
    {
        // A frame that is no group or has no children leaves m_result as the last run set it.
        // Otherwise only the result changes; no child is moved.
        MGroup* group = m_frame ? m_frame->asGroup() : nullptr;
        if (!group || group->childCount() == 0)
            return;
        m_result = innerRect();
    }
};

class BoxLayout : public SimpleLayout<BoxLayout, LayoutKind::Box> {
public:
    // The order must match the names table in init, because one index serves both: m_pieces[TR]
    // holds the child named "TR" only because each stands at position 2.
    enum Piece { TL, T, TR, L, C, R, BL, B, BR };

    void init() override
    {
        static const char* const names[] = {"TL", "T", "TR", "L", "C", "R", "BL", "B", "BR"};
        MGroup* group = m_frame ? m_frame->asGroup() : nullptr;
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
            m_pieces[i] = group ? layoutSizeMove(group->FindChild(1, NameAtomTable::intern(names[i]))) : nullptr;
    }

    void doLayout(float) override
    {
        // Looks the pieces up again on each run, so pointers kept from attach or copied by clone
        // are replaced before use and children added or removed since then are taken into account.
        init();
        const FRect in = innerRect();
        const float l = in.left, t = in.top, r = in.right, b = in.bottom;
        // A missing piece counts as size 0, so its neighbours reach to the edge of the inner area.
        auto width = [&](Piece p) { return m_pieces[p] ? m_pieces[p]->getWidth() : 0.0f; };
        auto height = [&](Piece p) { return m_pieces[p] ? m_pieces[p]->getHeight() : 0.0f; };
        auto set = [&](Piece p, const FRect& rect) {
            if (m_pieces[p] && finiteRect(rect))
                m_pieces[p]->setRect(rect, false);
        };
        // Shrunk by the piece's own insets, each far edge kept at least at its near edge.
        auto inset = [&](Piece p, const FRect& rect) {
            const FRect& i = m_pieces[p] ? m_pieces[p]->getInsets() : FRect();
            const float left = rect.left + i.left, top = rect.top + i.top;
            return FRect{left, top, std::max(left, rect.right - i.right), std::max(top, rect.bottom - i.bottom)};
        };
        set(TL, {l, t, l + width(TL), t + height(TL)});
        set(TR, {r - width(TR), t, r, t + height(TR)});
        // The corners are set first and their rectangles read back, so the edge piece follows what
        // the corners ended up with. In an inner area from 0 to 100 with corners at 0 to 10 and 90
        // to 100, T gets 10 to 90 before its insets.
        const float tLeft = m_pieces[TL] ? m_pieces[TL]->getRect(0).right : l;
        const float tRight = m_pieces[TR] ? m_pieces[TR]->getRect(0).left : r;
        set(T, inset(T, {tLeft, t, tRight, t + height(T)}));
        set(BL, {l, b - height(BL), l + width(BL), b});
        set(BR, {r - width(BR), b - height(BR), r, b});
        const float bLeft = m_pieces[BL] ? m_pieces[BL]->getRect(0).right : l;
        const float bRight = m_pieces[BR] ? m_pieces[BR]->getRect(0).left : r;
        set(B, inset(B, {bLeft, b - height(B), bRight, b}));
        set(L, {l, t + height(TL), l + width(L), b - height(BL)});
        set(R, {r - width(R), t + height(TR), r, b - height(BR)});
        // The centre comes last because its sides are the inner edges of L, R, T and B as placed.
        // Where one of these is missing, the centre reaches the edge of the inner area, even if
        // the corners beside it exist.
        const float cLeft = m_pieces[L] ? m_pieces[L]->getRect(0).right : l;
        const float cRight = m_pieces[R] ? m_pieces[R]->getRect(0).left : r;
        const float cTop = m_pieces[T] ? m_pieces[T]->getRect(0).bottom : t;
        const float cBottom = m_pieces[B] ? m_pieces[B]->getRect(0).top : b;
        set(C, inset(C, {cLeft, cTop, cRight, cBottom}));
        m_result = in;
    }

private:
    std::array<MSizeMove*, 9> m_pieces{};
};

// Works in two passes: children are first measured into rows, then placed, because vertical
// alignment needs the total height before the first row can be positioned.
class FlowLayout : public SimpleLayout<FlowLayout, LayoutKind::Flow> {
public:
    void doLayout(float) override
    {
        const FRect in = innerRect();
        m_result = in;
        // The width is the sum of the children's widths without the gaps between them; top and
        // bottom count from 0 at the first row, not from the area.
        struct Row {
            std::vector<std::pair<LayoutChild, FRect>> items;
            float width = 0.0f;
            float top = 0.0f;
            float bottom = 0.0f;
        };
        std::vector<Row> rows;
        float remaining = in.width();
        // Measuring: zero-sized children are left out here and when placing.
        for (const LayoutChild& child : takingPart(m_frame, true)) {
            const FRect size = childSize(child);
            const float w = size.width(), h = size.height();
            if (w == 0.0f && h == 0.0f)
                continue;
            // The first child opens a row, and a later one wraps when it no longer fits. With a
            // width of 100 and m_colPad 5, children 40 wide leave 55, then 10, so the third starts
            // a new row. A child wider than the area is not refused; it gets a row to itself.
            if (rows.empty() || (remaining - w < 0.0f && !rows.back().items.empty())) {
                const float top = rows.empty() ? 0.0f : rows.back().bottom + m_rowPad;
                rows.push_back(Row{{}, 0.0f, top, top});
                remaining = in.width();
            }
            Row& row = rows.back();
            row.items.emplace_back(child, size);
            row.width += w;
            remaining -= w + m_colPad;
            row.bottom = std::max(row.bottom, row.top + h);
        }
        if (rows.empty())
            return;
        // Held at 0 or more, so rows taller than the area start at its top whatever the alignment
        // and run over the bottom.
        const float free = std::max(0.0f, in.bottom - (in.top + rows.back().bottom));
        float y = in.top;
        if (m_alignment & 0x10)
            y += free * 0.5f;
        else if (m_alignment & 0x20)
            y += free;
        for (const Row& row : rows) {
            // The subtraction cannot wrap below zero, because a row receives its first child as
            // soon as it is made.
            const float gaps = float(row.items.size() - 1) * m_colPad;
            // Right alignment is the fallback: it applies when neither 0x1 nor 0x2 is set, even
            // without 0x4.
            float x = in.right - row.width - gaps;
            if (m_alignment & 0x1)
                x = in.left;
            else if (m_alignment & 0x2)
                x = in.left + (in.width() - row.width - gaps) * 0.5f;
            for (const auto& [child, size] : row.items) {
                // Children hang from the top of their row; only afterwards does y move on, by the
                // height of the tallest one.
                placeChild(child, {x, y, x + size.width(), y + size.height()});
                x += size.width() + m_colPad;
            }
            y += (row.bottom - row.top) + m_rowPad;
        }
    }

    void Write(Storage& storage) const override
    {
        ALayout::Write(storage);
        // One byte is enough because setAlignment keeps only the low 8 bits.
        storage.writeByte(static_cast<char>(m_alignment));
        writeShort(storage, m_rowPad);
        writeShort(storage, m_colPad);
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ALayout::Read(file, storage);
        // The unsigned cast keeps a byte of 128 or more from turning negative and filling the
        // upper bits of m_alignment.
        m_alignment = static_cast<std::uint8_t>(storage.readByte());
        m_rowPad = readShort(storage);
        m_colPad = readShort(storage);
    }
};

class TilerLayout : public SimpleLayout<TilerLayout, LayoutKind::Tiler> {
public:
    TilerLayout()
    {
        m_rowPad = m_colPad = 2.0f;
    }
    std::int32_t rows() const override { return m_maxRows; }
    // At least 1, because doLayout divides by this. Read comes through here too, so a stored 0
    // becomes 1.
    void setRows(std::int32_t rows) override { m_maxRows = std::max(rows, 1); }
    bool arrangement() const override { return m_arrange; }
    void setArrangement(bool on) override { m_arrange = on; }

    void doLayout(float) override
    {
        const FRect in = innerRect();
        const std::vector<LayoutChild> children = takingPart(m_frame);
        m_result = in;
        const auto n = static_cast<std::int32_t>(children.size());
        if (n == 0)
            return;
        // With the arrangement off these values stand, so at most four children are placed and
        // later ones keep their rectangles.
        std::int32_t c = 2, r = 2;
        if (m_arrange) {
            // Takes the fewest columns that keep the rows within m_maxRows, then rounds the rows
            // up. Seven children with a maximum of 3 give c = 6 / 3 + 1 = 3 and r = 7 / 3 = 2; 3 *
            // 2 is less than 7, so r becomes 3.
            c = (n - 1) / m_maxRows + 1;
            r = n / c;
            if (c * r < n)
                ++r;
        }
        // Cells have whole sizes, and what the rounding drops stays unused at the far edge: a
        // width of 101 with two columns and padding 2 gives 99 / 2 = 49.5, cut to 49.
        const float cellW = std::trunc((in.width() - float(c - 1) * m_colPad) / float(c));
        const float cellH = std::trunc((in.height() - float(r - 1) * m_rowPad) / float(r));
        std::size_t next = 0;
        float y = in.top;
        for (std::int32_t row = 0; row < r && next < children.size(); ++row) {
            float x = in.left;
            float lowest = y;
            for (std::int32_t col = 0; col < c && next < children.size(); ++col) {
                const FRect cell{x, y, x + cellW, y + cellH};
                placeChild(children[next++], cell);
                lowest = std::max(lowest, cell.bottom);
                x = cell.left + cellW + m_colPad;
            }
            y = lowest + m_rowPad;
        }
    }
    void Write(Storage& storage) const override
    {
        ALayout::Write(storage);
        // The arrangement switch is not part of the record, so Read leaves it at its current
        // value.
        writeShort(storage, float(m_maxRows));
        writeShort(storage, m_rowPad);
        writeShort(storage, m_colPad);
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ALayout::Read(file, storage);
        setRows(std::int32_t(readShort(storage)));
        m_rowPad = readShort(storage);
        m_colPad = readShort(storage);
    }

private:
    std::int32_t m_maxRows = 10;
    bool m_arrange = true;
};

// Sizes columns and rows separately: locked child dimensions fix some of them, and the open ones
// share what is left.
class GridLayout : public SimpleLayout<GridLayout, LayoutKind::Grid> {
public:
    GridLayout()
    {
        m_rowPad = m_colPad = 1.0f;
    }
    std::int32_t rows() const override { return m_rows; }
    std::int32_t columns() const override { return m_columns; }
    void setRows(std::int32_t rows) override { m_rows = std::max(rows, 1); }
    // 0 columns: derived from the rows when placing.
    void setColumns(std::int32_t columns) override { m_columns = std::max(columns, 0); }

    void doLayout(float) override
    {
        const FRect in = innerRect();
        const std::vector<LayoutChild> children = takingPart(m_frame);
        const auto n = static_cast<std::int32_t>(children.size());
        MGroup* group = m_frame ? m_frame->asGroup() : nullptr;
        const std::int32_t total = group ? group->childCount() : 0;
        // A set column count decides the rows, and m_rows is then ignored: 3 columns and 7
        // children give r = 9 / 3 = 3. With 0 columns the rows decide, counting all of the group's
        // children, hidden ones too: 2 rows and 5 children give c = 6 / 2 = 3.
        std::int32_t c = m_columns, r = std::max(m_rows, 1);
        if (c != 0)
            r = (c + n - 1) / c;
        else
            c = (r + total - 1) / r;
        // Reached when there is nothing to count; the result shrinks to a strip of zero height at
        // the top of the area.
        if (c < 1 || r < 1) {
            m_result = {in.left, in.top, in.right, in.top};
            return;
        }
        std::vector<float> widths(std::size_t(c), 0.0f), heights(std::size_t(r), 0.0f);
        for (std::int32_t i = 0; i < n; ++i) {
            const MSizeMove* sm = children[std::size_t(i)].sizeMove;
            // As tested below, 1 fixes the width, 2 the height and 3 both. A column takes the
            // widest of its fixed children: 30 and 50 give 50.
            const std::int32_t locks = sm->getLockDimensions();
            const FRect f = sm->getFinalRect();
            const auto col = std::size_t(i % c), row = std::size_t(i / c);
            if (row >= heights.size())
                break;
            if (locks == 1 || locks == 3)
                widths[col] = std::max(widths[col], f.width());
            if (locks == 2 || locks == 3)
                heights[row] = std::max(heights[row], f.height());
        }
        // One padding more than there are columns, since the outer edges get one too: 100 wide
        // with two columns and padding 1 leaves 97.
        const float availW = in.width() - float(c + 1) * m_colPad;
        if (c == 1) {
            // A single column takes the full width, even over a locked one.
            widths[0] = availW;
        } else {
            float rest = availW;
            // Counts the columns still at 0, so a column locked to a width of 0 is shared out as
            // well.
            std::int32_t open = 0;
            for (float w : widths) {
                rest -= w;
                open += w == 0.0f ? 1 : 0;
            }
            if (open > 0) {
                // Whole-number division: 97 over two open columns gives 48 each, and the spare 1
                // is not handed out.
                const float share = float(wholeOf(rest) / open);
                for (float& w : widths)
                    if (w == 0.0f)
                        w = share;
            }
        }
        const float availH = in.height() - float(r + 1) * m_rowPad;
        if (r == 1) {
            heights[0] = availH;
        } else {
            float rest = availH;
            std::int32_t open = 0;
            for (float h : heights) {
                rest -= h;
                open += h == 0.0f ? 1 : 0;
            }
            if (open > 0) {
                // Unlike the columns, the rows use up the remainder by giving it to the last open
                // one: 101 over three rows gives 33, 33 and 35.
                const std::int64_t whole = wholeOf(rest);
                const float share = float(whole / open);
                std::size_t last = 0;
                for (std::size_t k = 0; k < heights.size(); ++k)
                    if (heights[k] == 0.0f) {
                        heights[k] = share;
                        last = k;
                    }
                heights[last] += float(whole - (whole / open) * open);
            }
        }
        float y = in.top + m_rowPad;
        float maxX = in.left;
        std::size_t next = 0;
        for (std::int32_t row = 0; row < r; ++row) {
            float x = in.left + m_colPad;
            for (std::int32_t col = 0; col < c && next < children.size(); ++col) {
                // Locked sizes or paddings larger than the area make a share negative; the limit
                // keeps the cell from being inverted.
                const float w = std::max(0.0f, widths[std::size_t(col)]);
                const float h = std::max(0.0f, heights[std::size_t(row)]);
                const FRect cell{x, y, x + w, y + h};
                MSizeMove* sm = children[next++].sizeMove;
                if (finiteRect(cell)) {
                    // The child is offered the whole cell first, then its rectangle is read back,
                    // since it may differ from the cell. Only if alignment would move that
                    // rectangle is it set a second time.
                    sm->setRect(cell, false);
                    const FRect placed = sm->getRect(0);
                    const FRect aligned = alignedIn(placed, cell, m_alignment);
                    if (!(aligned == placed) && finiteRect(aligned))
                        sm->setRect(aligned, false);
                }
                // Steps are rounded up so that cells start a whole distance apart: 48.5 plus
                // padding 1 moves x by 50.
                x += std::ceil(widths[std::size_t(col)] + m_colPad);
                maxX = std::max(maxX, x);
            }
            y += std::ceil(m_rowPad + heights[std::size_t(row)]);
        }
        // maxX and y include the padding after the last column and row. With fewer children than
        // columns the only row filled stops early, so the area's right edge is used instead.
        m_result = {in.left, in.top, n < c ? in.right : maxX, y};
    }
    void Write(Storage& storage) const override
    {
        ALayout::Write(storage);
        writeShort(storage, float(m_rows));
        writeShort(storage, float(m_columns));
        writeShort(storage, m_rowPad);
        writeShort(storage, m_colPad);
        storage.writeByte(static_cast<char>(m_alignment));
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ALayout::Read(file, storage);
        // The setters repair stored counts: rows below 1 become 1, and negative columns become 0,
        // which means derived from the rows.
        setRows(std::int32_t(readShort(storage)));
        setColumns(std::int32_t(readShort(storage)));
        m_rowPad = readShort(storage);
        m_colPad = readShort(storage);
        m_alignment = static_cast<std::uint8_t>(storage.readByte());
    }

private:
    std::int32_t m_rows = 2;
    std::int32_t m_columns = 2;
};

} // namespace

void ALayout::doLayout(float)
{
    m_result = m_bounds;
}

void ALayout::Write(Storage& storage) const
{
    storage << m_insets.left << m_insets.top << m_insets.right << m_insets.bottom;
}

void ALayout::Read(INodeRecordFile& file, Storage& storage)
{
    // A record of an earlier format has no insets. Nothing is read then, so the stream stays at
    // the kind's own settings and m_insets keeps its values.
    if (file.formatVersion() >= kLayoutInsetsFormat)
        storage >> m_insets.left >> m_insets.top >> m_insets.right >> m_insets.bottom;
}

FRect ALayout::innerRect() const
{
    const float left = m_bounds.left + m_insets.left;
    const float top = m_bounds.top + m_insets.top;
    // Insets wider than the bounds give an empty area, not an inverted one: bounds from 0 to 10
    // with insets 6 and 8 give left 6 and right max(6, 2) = 6.
    return {left, top, std::max(left, m_bounds.right - m_insets.right), std::max(top, m_bounds.bottom - m_insets.bottom)};
}

FRect alignLayoutRect(const FRect& r, const FRect& area, std::uint32_t flags)
{
    return alignedIn(r, area, flags);
}

std::unique_ptr<ALayout> createLayout(std::int32_t code, ISceneGNode* frame)
{
    std::unique_ptr<ALayout> layout;
    switch (code) {
    case LayoutKind::Flow:
        layout = std::make_unique<FlowLayout>();
        break;
    case LayoutKind::Tiler:
        layout = std::make_unique<TilerLayout>();
        break;
    case LayoutKind::Border:
        layout = std::make_unique<BorderLayout>();
        break;
    case LayoutKind::Grid:
        layout = std::make_unique<GridLayout>();
        break;
    case LayoutKind::Box:
        layout = std::make_unique<BoxLayout>();
        break;
    default:
        // Codes of 0 and below end up as fixed, like 1. Only codes above 6 are refused, so a
        // caller has to expect null.
        if (code > LayoutKind::Box)
            return nullptr;
        layout = std::make_unique<FixedLayout>();
        break;
    }
    // Attached only once the object is complete, so the virtual init reaches the box's version,
    // which looks up its pieces at once.
    layout->attach(frame);
    return layout;
}

} // namespace TW
