/*
 * Implements a list control whose cells form a grid: each column is a text body of its own, and
 * one row index addresses the matching row in every column. Edits to cells, styles or column
 * settings do little measuring themselves; they raise m_layoutDirty, and updateLayout later
 * measures the rows and sets the column bounds. Drawing, hit testing, line scrolling and width
 * queries call updateLayout first, so they work on settled bounds. m_firstVisibleRow holds the
 * scroll position and is kept in step with a linked scroll bar in both directions. Input arrives
 * in HandleEvent, where the scene's script may take it before it turns into selection, scrolling,
 * a click notification or a handler call.
 */
#include "ui/UIListBox.h"

#include "foundation/GraphicAttributes.h"
#include "foundation/Storage.h"
#include "foundation/UString.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "richtext/TGraphic.h"
#include "richtext/TextRenderContext.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyRecords.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/StoredValues.h"
#include "ui/UIScrollbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <strings.h>

namespace TW {

namespace {

// Record versions of the list box.
constexpr std::uint32_t kListSpringVersion = 0x90002;
// Records older than this get full alpha forced onto their three colours in Read.
constexpr std::uint32_t kListAlphaVersion = 0x9000B;
constexpr std::int32_t kListLeftButton = 1;
// Compared with event->key() on ButtonDown, the same field that carries the mouse button there.
constexpr std::int32_t kListKeyUp = 38, kListKeyDown = 40;
// Nodes of these two classes become children of the list but are never put into a cell by
// placeNodeInCell.
constexpr std::int32_t kListScrollbarClass = 27, kListTextCursorClass = 64;
// Set by the platform layer where the release over the pressed row runs a menu's handler.
bool g_listReleaseActsForMenus = false;

// One-pixel black lines, each filled as its own rectangle so that it covers whole pixels.
void pixelLines(APrimitiveRenderer2d* r2d, std::initializer_list<IRect> lines)
{
    // Draw passes on whatever get2dRenderer returned, so without a renderer the lines are simply
    // left out.
    if (!r2d)
        return;
    r2d->beginDraw();
    r2d->setBrush(IBrushAttributes(0xFF000000u));
    for (const IRect& r : lines)
        r2d->fillRect(float(r.left), float(r.top), float(r.right), float(r.bottom), nullptr);
    r2d->endDraw();
}

// The atom is interned on the first call and reused for each later notification.
const NameAtom& listClickName()
{
    static const NameAtom a = NameAtomTable::intern("UIListBoxMouseClick");
    return a;
}

} // namespace

ISceneGNode* makeListBox()
{
    return new UIListBox();
}

// The switch is shared by all list boxes in the process, but HandleEvent consults it only for
// those that act like a menu: with it on, their click handler runs on release instead of on press.
void UIListBox::setReleaseActsForMenus(bool on)
{
    g_listReleaseActsForMenus = on;
}

UIListBox::UIListBox(const char* name) : UIScreenComponent(name)
{
    // Set before numberOfColumns below, because newColumn copies the style into the column as its
    // default.
    m_textStyle.horzAlignment = m_textStyle.vertAlignment = 0;
    // Its cells are drawn inside its own rectangle, not sized to them.
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::None;
    // Gives the list a non-empty rectangle from the start; the first updateLayout spreads the
    // single column over the list's bounds.
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, 200.0f, 200.0f}, true);
    numberOfColumns(1);
}

// The scroll bar handles and the wheel remainder are not taken from the source, and the
// notification sender starts fresh, so the copy is not tied to the source's bar or listeners.
// Child nodes are not handled here either; Clone adds them afterwards.
UIListBox::UIListBox(const UIListBox& other)
    : UIScreenComponent(other), MNotificationSender(), IListBoxCells(), m_rowValues(other.m_rowValues),
      m_selection(other.m_selection), m_firstVisibleRow(other.m_firstVisibleRow), m_textStyle(other.m_textStyle),
      m_fontDesc(other.m_fontDesc), m_hiliteTextColor(other.m_hiliteTextColor), m_hiliteBGColor(other.m_hiliteBGColor),
      m_controlBGColor(other.m_controlBGColor), m_bgTransparent(other.m_bgTransparent),
      m_multiSelect(other.m_multiSelect), m_showColumnBorders(other.m_showColumnBorders),
      m_springColumn(other.m_springColumn), m_columnLayout(other.m_columnLayout), m_layoutDirty(other.m_layoutDirty),
      m_remeasure(other.m_remeasure), m_actLikeAMenu(other.m_actLikeAMenu), m_pressedRow(other.m_pressedRow)
{
    for (const auto& source : other.m_columns) {
        auto copy = std::make_unique<TCol>(*source);
        // Rows are copied one by one: the body's own copy drops empty rows,
        // which would shift the items of this column against the others.
        copy->removeAllRows();
        for (std::int32_t i = 0; i < source->rowCount(); ++i)
            copy->appendRow(source->rowAtOrNull(i)->clone());
        copy->setDefaultFontDesc(m_fontDesc);
        copy->setDefaultTextStyle(m_textStyle);
        m_columns.push_back(std::move(copy));
    }
}

UIListBox::~UIListBox() = default;

const ISceneGNodeClassDescription* UIListBox::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIListBox);
}

// Cells can hold graphics built on child nodes, so copying the columns is not enough. The children
// are cloned next, each source child is paired with its clone by position, and the columns get
// that map to resolve their references.
ISceneGNode* UIListBox::Clone() const
{
    auto copy = std::make_unique<UIListBox>(*this);
    // Switched off while the children are cloned: otherwise adding each clone could append a new
    // row through placeNodeInCell, on top of the rows the copy constructor has already made.
    copy->m_cellsFromChildren = 0;
    NodeCloneMap map;
    // Children the copy already has are skipped when pairing: with before at 1, source child 0
    // maps to child 1 of the copy.
    const std::size_t before = copy->m_children.size();
    cloneChildrenInto(copy.get());
    for (std::size_t i = 0; i < m_children.size() && before + i < copy->m_children.size(); ++i)
        map[m_children[i]] = copy->m_children[before + i];
    copy->m_cellsFromChildren = 1;
    for (auto& column : copy->m_columns)
        column->resolveResources(map);
    return copy.release();
}

void UIListBox::accept(IVisitor& visitor)
{
    visitor.visitListBox(this);
}

// --- Record.

void UIListBox::registerStrings(INodeRecordFile& file)
{
    UIScreenComponent::registerStrings(file);
    file.addFont(m_fontDesc);
    file.addStyle(m_textStyle);
    for (auto& column : m_columns)
        column->registerFontAndStyle(file);
}

// The order and types of these fields must match Read exactly, since nothing in the record names
// them. Row values and the selection are not written.
void UIListBox::Write(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Write(file, storage);
    const FRect b = getBounds();
    // Read consumes the width, the height and the zero after them without using them, but they
    // must stay in place to keep the later fields aligned.
    storage.writeCompactInt(static_cast<std::int32_t>(b.right - b.left));
    storage.writeCompactInt(static_cast<std::int32_t>(b.bottom - b.top));
    storage.writeCompactInt(0);
    storage.writeCompactUInt(m_hiliteTextColor);
    storage.writeCompactUInt(m_hiliteBGColor);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_columns.size()));
    for (auto& column : m_columns)
        column->Write(file, storage);
    storage.writeByte(char(m_showColumnBorders));
    storage.writeByte(char(m_multiSelect));
    storage.writeByte(char(m_bgTransparent));
    storage.writeCompactUInt(m_controlBGColor);
    writeFontDescriptor(storage, m_fontDesc);
    writeTextStyle(storage, m_textStyle);
    storage.writeCompactUInt(m_springColumn);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_columnLayout));
}

// Fields are taken in the order Write puts them, with branches for older records. The column count
// comes before the column bodies, so the columns have to exist before their records can be read
// into them.
void UIListBox::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    storage.readCompactInt();
    storage.readCompactInt();
    storage.readCompactInt();
    m_hiliteTextColor = readColor(storage, version);
    m_hiliteBGColor = readColor(storage, version);
    const std::uint32_t count = storage.readCompactUInt();
    // Every column's record takes bytes: a count past what is left is a broken file.
    checkStoredCount(storage, count, 1, "list box columns");
    // The cap keeps the conversion to a signed count from turning negative, which numberOfColumns
    // would treat as zero. Columns that already exist are reused or cut to fit.
    numberOfColumns(static_cast<std::int32_t>(std::min<std::uint32_t>(count, 0x7FFFFFFF)));
    for (auto& column : m_columns)
        column->Read(file, storage);
    m_showColumnBorders = std::uint8_t(storage.readByte());
    m_multiSelect = std::uint8_t(storage.readByte());
    m_bgTransparent = std::uint8_t(storage.readByte());
    m_controlBGColor = readColor(storage, version);
    // Older records carry one more byte here; it has to be consumed or the font that follows would
    // be read from the wrong position.
    if (version < kListSpringVersion) {
        storage.readByte();
    }
    readFontDescriptor(storage, version, m_fontDesc);
    readTextStyle(storage, version, m_textStyle);
    if (version >= kListSpringVersion) {
        m_springColumn = storage.readCompactUInt();
        m_columnLayout = static_cast<std::int32_t>(storage.readCompactUInt());
    }
    // These colours were stored without a usable alpha, and would otherwise be drawn with whatever
    // their top byte holds. For example, 0x00336699 becomes 0xFF336699.
    if (version < kListAlphaVersion) {
        m_hiliteTextColor |= 0xFF000000u;
        m_hiliteBGColor |= 0xFF000000u;
        m_controlBGColor |= 0xFF000000u;
    }
    if (version < kListSpringVersion)
        m_textStyle.horzAlignment = m_textStyle.vertAlignment = 0;
    // The record holds no row values, so each row read starts with 0.
    m_rowValues.assign(static_cast<std::size_t>(getNumberOfRows()), 0);
    resizeColumns();
}

// --- Items and cells.

std::unique_ptr<TCol> UIListBox::newColumn() const
{
    auto column = std::make_unique<TCol>();
    column->setDefaultFontDesc(m_fontDesc);
    column->setDefaultTextStyle(m_textStyle);
    column->invalidateFrom(0);
    // Every row is an item of its own: rows are never wrapped into each other.
    column->setLayoutSuspended(true);
    return column;
}

// Returns null for an index out of range, so callers can pass an unchecked column number and test
// only the pointer.
TCol* UIListBox::column(std::int32_t index) const
{
    return index >= 0 && index < getNumberOfColumns() ? m_columns[std::size_t(index)].get() : nullptr;
}

// The first column is the measure for the whole list, which is why ensureRows and numberOfColumns
// bring the other columns up to its length.
std::int32_t UIListBox::getNumberOfRows() const
{
    return m_columns.empty() ? 0 : m_columns.front()->rowCount();
}

void UIListBox::invalidateColumns()
{
    for (auto& column : m_columns)
        column->invalidateFrom(0);
}

// Makes the given row exist by adding empty cells to every column, so that indices stay aligned
// across them. With 3 rows, ensureRows(5) appends rows 3, 4 and 5 to each column. It never
// shortens anything, and does nothing for a negative row or a list without columns.
void UIListBox::ensureRows(std::int32_t row)
{
    if (m_columns.empty() || row < 0)
        return;
    while (m_columns.front()->rowCount() <= row)
        for (auto& column : m_columns)
            while (column->rowCount() <= row)
                column->appendRow(column->newRow());
    // New entries are 0, and existing values are kept.
    if (m_rowValues.size() < std::size_t(row) + 1)
        m_rowValues.resize(std::size_t(row) + 1, 0);
}

// Replaces the whole content of one cell and creates missing rows on the way. It marks the layout
// as dirty but requests no redraw; appendItem does that once, after filling all its cells.
void UIListBox::setCellText(std::int32_t row, std::int32_t column, const TWWString& text)
{
    TCol* col = this->column(column);
    if (!col || row < 0)
        return;
    ensureRows(row);
    TRow* cell = col->rowAt(row);
    cell->replaceRange(TSelection(0, cell->length()), text);
    col->invalidateFrom(row);
    m_layoutDirty = 1;
}

// Adds one row at the end and returns its index. Tabs in the text separate the cells of successive
// columns. A list without columns stores nothing and returns 0.
std::int32_t UIListBox::appendItem(const TWString& text, std::int32_t value)
{
    const std::int32_t row = getNumberOfRows();
    if (m_columns.empty())
        return row;
    const TWWString wide = UString::toUtf16(text);
    std::size_t start = 0;
    // With two columns, "a\tb\tc" puts "a" and "b" into the cells and drops "c"; with three
    // columns, "a\tb" leaves the third cell empty. A trailing tab gives the next column an empty
    // text, since start may equal the size.
    for (std::int32_t i = 0; i < getNumberOfColumns() && start <= wide.size(); ++i) {
        const std::size_t tab = wide.find(u'\t', start);
        const std::size_t end = tab == TWWString::npos ? wide.size() : tab;
        setCellText(row, i, wide.substr(start, end - start));
        if (tab == TWWString::npos)
            break;
        start = tab + 1;
    }
    // Guarantees that m_rowValues reaches this row before it is indexed below.
    ensureRows(row);
    m_rowValues[std::size_t(row)] = value;
    invalidateColumns();
    m_layoutDirty = 1;
    markForRedraw();
    return row;
}

// The node always goes to the group first; filling the cell is a second step with conditions of
// its own. The result therefore tells whether the child was added, not whether it landed in a
// cell.
bool UIListBox::placeNodeInCell(std::int32_t row, std::int32_t column, ISceneGNode* node)
{
    const bool added = MGroup::AddChild(node, -1);
    TCol* col = this->column(column);
    // Below LoadState::Read the cells are left alone, since Read fills them from the columns' own
    // records. Clone clears m_cellsFromChildren for a similar reason.
    if (!added || !m_cellsFromChildren || loadState() < LoadState::Read || !col || row < 0)
        return added;
    const std::int32_t id = node->GetClassID();
    void* sizeMove = nullptr;
    // Scroll bars, text cursors and nodes whose SizeMove query gives a non-zero answer are helpers
    // around the list, not items, so they stay plain children.
    if (id == kListScrollbarClass || id == kListTextCursorClass || node->QueryInterface(QueryKind::SizeMove, &sizeMove) != 0)
        return added;
    ensureRows(row);
    TRow* cell = col->rowAt(row);
    // The old text is removed first, so the cell ends up holding just the graphic.
    cell->replaceRange(TSelection(0, cell->length()), TWWString());
    cell->appendRun(std::make_unique<TGraphic>(node));
    col->invalidateFrom(row);
    m_layoutDirty = 1;
    return added;
}

void UIListBox::nodeCell(const ISceneGNode*, std::int32_t& row, std::int32_t& column) const
{
    row = column = -1;
}

void UIListBox::getCellOf(const ISceneGNode* node, std::int32_t& row, std::int32_t& column)
{
    nodeCell(node, row, column);
}

bool UIListBox::setCell(std::int32_t row, std::int32_t column, ISceneGNode* node)
{
    return placeNodeInCell(row, column, node);
}

// Each child added this way starts a new row in column 0: in a list of 3 rows it goes to row 3.
// The requested child position is ignored, and the group appends the node at its end.
bool UIListBox::AddChild(ISceneGNode* child, std::int32_t)
{
    return placeNodeInCell(getNumberOfRows(), 0, child);
}

// Returns false and leaves out untouched when the cell does not exist.
bool UIListBox::getItem(std::int32_t row, std::int32_t column, TWWString& out) const
{
    const TCol* col = this->column(column);
    const TRow* cell = col ? col->rowAtOrNull(row) : nullptr;
    if (!cell)
        return false;
    cell->getText(out);
    return true;
}

// An index out of range gives 0, which cannot be told from a stored 0.
std::int32_t UIListBox::rowValue(std::int32_t row) const
{
    return row >= 0 && std::size_t(row) < m_rowValues.size() ? m_rowValues[std::size_t(row)] : 0;
}

bool UIListBox::removeItem(std::int32_t row)
{
    if (row < 0 || row >= getNumberOfRows())
        return false;
    // The range check above looks at the first column, so each column is tested against its own
    // length before it gives up the row.
    for (auto& column : m_columns)
        if (row < column->rowCount()) {
            column->removeRowAt(row);
            column->invalidateFrom(0);
        }
    m_layoutDirty = 1;
    markForRedraw();
    return true;
}

void UIListBox::clearContents()
{
    m_rowValues.clear();
    for (auto& column : m_columns) {
        column->removeAllRows();
        column->invalidateFrom(0);
    }
    m_selection.clear();
    // Called after the rows are gone, so the scroll limit is 0; this also moves a linked scroll
    // bar back to the top if the list was scrolled.
    scrollToRow(0);
    m_layoutDirty = 1;
    markForRedraw();
}

// --- Selection.

void UIListBox::clearSelection()
{
    m_selection.clear();
    m_layoutDirty = 1;
    markForRedraw();
}

// -1 clears the selection, which is how a click outside the rows arrives from selectRowAt. Any
// other index out of range leaves the selection as it was. A valid row replaces the selection in
// single mode and is toggled in multi-select mode.
void UIListBox::selectRow(std::int32_t row)
{
    m_layoutDirty = 1;
    markForRedraw();
    if (row == -1) {
        m_selection.clear();
        return;
    }
    if (row < 0 || row >= getNumberOfRows())
        return;
    if (!m_multiSelect) {
        m_selection.assign(1, row);
        return;
    }
    // m_selection is kept in ascending order without duplicates, and this binary search depends on
    // it. From {1, 4, 7}, selecting 4 gives {1, 7}, while selecting 5 gives {1, 4, 5, 7}.
    const auto at = std::lower_bound(m_selection.begin(), m_selection.end(), row);
    if (at != m_selection.end() && *at == row)
        m_selection.erase(at);
    else
        m_selection.insert(at, row);
}

// Switching multi-selection off drops the whole selection, even a single row; switching it on
// keeps what is selected.
void UIListBox::multiSelect(bool on)
{
    m_multiSelect = on ? 1 : 0;
    if (!on)
        clearSelection();
}

// --- Columns and styles.

void UIListBox::numberOfColumns(std::int32_t count)
{
    // A negative count is treated as zero columns.
    count = std::max(count, 0);
    // Surplus columns are cut from the right, together with their cells.
    if (std::size_t(count) < m_columns.size())
        m_columns.resize(std::size_t(count));
    while (m_columns.size() < std::size_t(count)) {
        m_columns.push_back(newColumn());
        // A column added to a list with items gets empty cells for them.
        const std::int32_t rows = m_columns.front()->rowCount();
        while (m_columns.back()->rowCount() < rows)
            m_columns.back()->appendRow(m_columns.back()->newRow());
    }
    resizeColumns();
}

// Updates the list's own font, which columns added later start with, and the default of each
// existing column.
void UIListBox::setFontDesc(const FontDesc& font)
{
    m_fontDesc = font;
    for (auto& column : m_columns)
        column->setDefaultFontDesc(font);
    m_layoutDirty = 1;
}

void UIListBox::setTextStyle(const FontStyle& style)
{
    m_textStyle = style;
    for (auto& column : m_columns)
        column->setDefaultTextStyle(style);
    m_layoutDirty = 1;
}

// Unlike setCellText, this creates no rows: a cell that does not exist is ignored.
void UIListBox::setCellTextStyle(std::int32_t row, std::int32_t column, const FontStyle& style)
{
    TCol* col = this->column(column);
    TRow* cell = col ? col->rowAtOrNull(row) : nullptr;
    if (!cell)
        return;
    cell->applyTextStyle(style, TSelection(0, cell->length()));
    col->invalidateFrom(row);
    m_layoutDirty = 1;
    markForRedraw();
}

void UIListBox::setColFontStyle(std::int32_t column, const FontStyle& style)
{
    if (TCol* col = this->column(column))
        for (std::int32_t row = 0; row < col->rowCount(); ++row)
            setCellTextStyle(row, column, style);
}

void UIListBox::setRowFontStyle(std::int32_t row, const FontStyle& style)
{
    for (std::int32_t column = 0; column < getNumberOfColumns(); ++column)
        setCellTextStyle(row, column, style);
}

bool UIListBox::getCellTextStyle(std::int32_t row, std::int32_t column, FontStyle& out) const
{
    const TCol* col = this->column(column);
    if (!col || !col->rowAtOrNull(row))
        return false;
    // The body's positions are flat: the cell's row starts at its own position.
    return col->textStyleAt(TCursor(col->rowStart(row), 0), out);
}

// An unchanged colour returns early, so propertyChanged is raised only for a real change.
void UIListBox::setControlBGColor(Colour colour)
{
    if (colour == m_controlBGColor)
        return;
    m_controlBGColor = colour;
    m_layoutDirty = 1;
    markForRedraw();
    propertyChanged(PropId::ControlBGColor);
}

// m_bgTransparent is a byte that Read may fill with any value, so it is reduced to a truth value
// before the comparison.
void UIListBox::setBGTransparent(bool on)
{
    if ((m_bgTransparent != 0) == on)
        return;
    m_bgTransparent = on ? 1 : 0;
    m_layoutDirty = 1;
    markForRedraw();
    propertyChanged(PropId::ControlBackgroundTransparent);
}

// --- Properties.

int UIListBox::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    // The list's own properties are answered here. Anything else is offered to the text style,
    // then to the font, then to the base class; a result of 0 from a helper passes the request on.
    switch (d->id()) {
    case PropId::HiliteTextColor:
        return values.addOne(d, IVariant(colorToString(m_hiliteTextColor)));
    case PropId::HiliteBGColor:
        return values.addOne(d, IVariant(colorToString(m_hiliteBGColor)));
    case PropId::ControlBGColor:
        return values.addOne(d, IVariant(colorToString(m_controlBGColor)));
    case PropId::ControlBackgroundTransparent:
        return values.addOne(d, IVariant(m_bgTransparent != 0));
    case PropId::NumberOfColumns:
        return values.addOne(d, IVariant(getNumberOfColumns()));
    case PropId::MultiSelect:
        return values.addOne(d, IVariant(m_multiSelect != 0));
    case PropId::ShowColumnBorders:
        return values.addOne(d, IVariant(m_showColumnBorders != 0));
    case PropId::ColumnLayout:
        return values.addOne(d, IVariant(m_columnLayout));
    case PropId::SpringColumnIndex:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(m_springColumn)));
    default:
        break;
    }
    if (const int n = getFontStyleProperty(d, values, m_textStyle))
        return n;
    if (const int n = getFontDescProperty(d, values, m_fontDesc))
        return n;
    return UIScreenComponent::GetProperty(d, values, flags);
}

// Handles the value at the cursor and returns how many values were consumed. For the list's own
// properties the cursor moves on by one at the end. The font and style helpers receive the cursor
// and the end and report their own count, so it is not stepped here for them.
int UIListBox::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::HiliteTextColor:
        m_hiliteTextColor = stringToColor(value.toString().view());
        break;
    case PropId::HiliteBGColor:
        m_hiliteBGColor = stringToColor(value.toString().view());
        break;
    case PropId::ControlBGColor:
        setControlBGColor(stringToColor(value.toString().view()));
        break;
    case PropId::ControlBackgroundTransparent:
        setBGTransparent(value.toBool());
        break;
    case PropId::NumberOfColumns:
        numberOfColumns(value.toInt());
        break;
    case PropId::MultiSelect:
        multiSelect(value.toBool());
        break;
    case PropId::ShowColumnBorders:
        m_showColumnBorders = value.toBool() ? 1 : 0;
        markForRedraw();
        break;
    case PropId::ColumnLayout:
        setColumnLayout(value.toInt());
        break;
    case PropId::SpringColumnIndex:
        // This also switches the column layout to spring mode, so when both properties are set,
        // the later one decides the mode. A value of -1 becomes 4294967295, which names no column.
        setSpringColumn(static_cast<std::uint32_t>(value.toInt()));
        break;
    default: {
        // The helper works on a copy, so that a change goes through setTextStyle and reaches the
        // columns; the font below is handled the same way.
        FontStyle style = m_textStyle;
        if (const int n = setFontStyleProperty(cursor, end, style)) {
            setTextStyle(style);
            return n;
        }
        FontDesc font = m_fontDesc;
        if (const int n = setFontDescProperty(cursor, end, font)) {
            setFontDesc(font);
            return n;
        }
        return UIScreenComponent::SetProperty(cursor, end);
    }
    }
    ++cursor;
    return 1;
}

bool UIListBox::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool UIListBox::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

// --- Layout.

void UIListBox::setColumnLayout(std::int32_t mode)
{
    m_columnLayout = mode;
    m_layoutDirty = 1;
    invalidateColumns();
}

// Naming a spring column implies spring layout; there is no need to set the mode separately.
void UIListBox::setSpringColumn(std::uint32_t index)
{
    m_springColumn = index;
    setColumnLayout(LayoutSpring);
}

// Computes no widths itself. It only requests a full layout, which the next updateLayout carries
// out with the bounds valid at that time.
void UIListBox::resizeColumns()
{
    m_layoutDirty = 1;
    invalidateColumns();
    markForRedraw();
}

// Places the columns side by side from the list's left edge: widths 50 and 80 with the edge at 0
// give 0 to 50 and 50 to 130. The sum is not fitted to the list's width, and a vector of the wrong
// length is ignored.
void UIListBox::setColumnWidths(const std::vector<std::int32_t>& widths)
{
    if (widths.size() != m_columns.size())
        return;
    const FRect w = getBounds();
    float x = w.left;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        m_columns[i]->setBounds(FRect{x, w.top, x + float(widths[i]), w.bottom});
        x += float(widths[i]);
    }
    // updateLayout has no branch for this mode, so the bounds set above survive it. With a single
    // column, or without rows, it still divides the width evenly.
    setColumnLayout(LayoutExplicit);
}

std::vector<std::int32_t> UIListBox::getColumnWidths()
{
    updateLayout();
    std::vector<std::int32_t> widths;
    for (auto& column : m_columns)
        widths.push_back(static_cast<std::int32_t>(column->bounds().right - column->bounds().left));
    return widths;
}

// Counts the rows that fit completely, taking the first row's height for all of them: a column 200
// high with rows of 15 gives 13. It does not trigger a layout, so the answer reflects the last
// one, and updateLayout can call it without recursion.
std::int32_t UIListBox::getNumberVisibleRows() const
{
    if (m_columns.empty())
        return 0;
    TCol& first = *m_columns.front();
    const FRect& b = first.bounds();
    // Bounds without any extent mean the column has not been laid out yet; all rows then count as
    // visible.
    if (b.right - b.left == 0.0f && b.bottom - b.top == 0.0f)
        return first.rowCount();
    if (first.rowCount() == 0)
        return 0;
    // At least 1, so that a row without a height cannot cause a division by zero.
    const std::uint32_t height = std::max<std::uint32_t>(first.rowAt(0)->getRowHeight(), 1u);
    const float bh = std::max(b.bottom - b.top, 0.0f);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bh) / height);
}

// Widths may be fractional: 200 over three columns gives about 66.67 each. There must be at least
// one column, which updateLayout has checked.
void UIListBox::layoutEven(const FRect& w)
{
    const float width = (w.right - w.left) / float(m_columns.size());
    float x = w.left;
    for (auto& column : m_columns) {
        column->setBounds(FRect{x, w.top, x + width, w.bottom});
        x += width;
    }
}

// Sizes columns by their content. Each starts with an equal share of the width; one that needs
// less is cut to its need, and what it frees is collected in slack and handed out again. The rows
// must have been measured before, which the first pass of updateLayout does.
void UIListBox::layoutFitted(const FRect& w)
{
    const std::size_t n = m_columns.size();
    const float share = (w.right - w.left) / float(n);
    std::vector<float> widths(n);
    float slack = 0.0f, total = 0.0f;
    std::uint32_t wide = 0;
    for (std::size_t i = 0; i < n; ++i) {
        TCol& column = *m_columns[i];
        std::int32_t widest = 0;
        for (std::int32_t r = 0; r < column.rowCount(); ++r)
        {
            bool endsLine = false;
            widest = std::max(widest, column.rowAt(r)->getContentWidth(endsLine));
        }
        const float need = float(widest + 3);
        // A need of exactly 3 means no row has any content width; such a column keeps its full
        // share instead of collapsing. Only a need above the share counts as wide.
        if (need >= share || need == 3.0f) {
            widths[i] = share;
            if (need > share)
                ++wide;
        } else {
            widths[i] = need;
            slack += share - need;
        }
        total += widths[i];
    }
    if (slack > 0.0f) {
        if (m_columnLayout == LayoutSpring) {
            // A spring naming no column leaves the slack where it is.
            if (m_springColumn < n)
                widths[m_springColumn] += slack;
        } else if (wide == 0) {
            // No column is short of room, so the slack is spread in proportion to the widths. In a
            // list 200 wide with needs of 30 and 60, the slack is 110; the columns gain 36 and 73,
            // and the remaining 1 goes to the last, giving 66 and 134.
            float added = 0.0f;
            for (float& width : widths) {
                const float more = std::trunc(width / total * slack);
                width += more;
                added += more;
            }
            const float rest = std::trunc(slack) - added;
            if (rest > 0.0f)
                widths.back() += rest;
        } else {
            // Some column needs more than its share, so the slack goes to columns standing at the
            // share. In a list 300 wide with needs of 40, 50 and 150, the share is 100 and the
            // slack 60 + 50 = 110, so the widths become 40, 50 and 210. A remainder of the
            // whole-number division goes to the last column.
            const std::uint32_t whole = static_cast<std::uint32_t>(slack);
            for (float& width : widths)
                if (width == share)
                    width += float(whole / wide);
            if (whole % wide > 0)
                widths.back() += float(whole % wide);
        }
    }
    float x = w.left;
    for (std::size_t i = 0; i < n; ++i) {
        m_columns[i]->setBounds(FRect{x, w.top, x + widths[i], w.bottom});
        x += widths[i];
    }
    // updateLayout clears this again once its second pass has measured the rows against the new
    // widths.
    m_remeasure = 1;
}

// A dirty layout takes two passes, because fitted widths depend on measured content, while the
// final row placement depends on the widths. The first pass measures and then sets the column
// bounds; the second measures again within them. A pending remeasure alone takes one pass and
// leaves the widths as they are.
void UIListBox::updateLayout()
{
    const int passes = m_layoutDirty ? 2 : m_remeasure ? 1 : 0;
    if (passes == 0 || m_columns.empty()) {
        m_layoutDirty = 0;
        return;
    }
    // Remembered here because the flag is cleared before the work begins, and the first pass still
    // needs to know whether to set the widths.
    const bool dirty = m_layoutDirty != 0;
    m_layoutDirty = 0;
    const std::int32_t visibleBefore = getNumberVisibleRows();
    const FRect w = getBounds();
    const TCursor first(0, static_cast<std::int32_t>(m_firstVisibleRow));
    m_remeasure = 0;
    for (int pass = 0; pass < passes; ++pass) {
        TLayoutParams params;
        params.left = w.left;
        params.top = w.top;
        params.right = w.right;
        params.bottom = w.bottom;
        // Points to a local cursor, so the parameters are valid only during this call.
        params.caller = const_cast<TCursor*>(&first);
        // Asked again in each pass, since the first one may have changed the column bounds it is
        // derived from.
        params.rowCount = getNumberVisibleRows();
        for (auto& column : m_columns) {
            column->measure(params);
            column->placeRows(&first);
        }
        if (pass == 0 && dirty) {
            if (m_columns.size() == 1 || getNumberOfRows() == 0 || m_columnLayout == LayoutEven)
                layoutEven(w);
            else if (m_columnLayout == LayoutFit || m_columnLayout == LayoutSpring)
                layoutFitted(w);
            for (auto& column : m_columns)
                column->invalidateFrom(0);
        }
    }
    markForRedraw();
    m_remeasure = 0;
    // Rows have become visible where there were none before, so the next call makes one more
    // measuring pass.
    if (visibleBefore == 0 && getNumberVisibleRows() != 0)
        m_remeasure = 1;
}

// --- Scrolling.

UIScrollbar* UIListBox::verticalBar() const
{
    // The bar is held by handle and looked up on each use, so a bar that has since been deleted
    // gives null instead of a dangling pointer.
    return dynamic_cast<UIScrollbar*>(NodeHandles::resolve(m_verticalBar));
}

void UIListBox::updateScrollbar()
{
    if (UIScrollbar* bar = verticalBar()) {
        const std::int32_t visible = getNumberVisibleRows();
        // The bar's value is the index of the first visible row, so its maximum is the last row
        // that can stand at the top: 50 rows with 13 visible give 0 to 37. A page is one row less
        // than the view, here 12, so one row stays in sight.
        bar->setRange(0.0f, float(std::max(getNumberOfRows() - visible, 0)));
        bar->setUnitIncrement(1.0f);
        bar->setPageIncrement(float(visible - 1));
    }
}

// Positive values move towards the end. Callers pass false for moveScrollbar when the bar itself
// caused the movement, so it is not set back while being dragged.
void UIListBox::scrollBy(std::int32_t lines, bool moveScrollbar)
{
    if (lines == 0)
        return;
    updateLayout();
    updateScrollbar();
    const std::int32_t rows = getNumberOfRows(), visible = getNumberVisibleRows();
    // Without this, the upper limit rows - visible below would be negative and so would the first
    // row.
    if (visible > rows)
        return;
    std::int32_t first = static_cast<std::int32_t>(m_firstVisibleRow) + lines;
    if (first < 1)
        first = 0;
    // With 50 rows and 13 visible, moving from row 35 by 5 lines stops at 37 instead of 40.
    first = std::min(first, rows - visible);
    if (first != static_cast<std::int32_t>(m_firstVisibleRow)) {
        m_firstVisibleRow = static_cast<std::uint32_t>(first);
        m_layoutDirty = 1;
        markForRedraw();
    }
    if (moveScrollbar)
        if (UIScrollbar* bar = verticalBar())
            bar->setValue(float(first), true);
}

// Takes the visible count from the last layout; keepRowVisible and onArrow therefore call
// updateLayout beforehand. A row outside the possible range is clamped to it.
void UIListBox::scrollToRow(std::int32_t row)
{
    if (static_cast<std::uint32_t>(row) == m_firstVisibleRow)
        return;
    const std::int32_t limit = std::max(getNumberOfRows() - getNumberVisibleRows(), 0);
    // Stored before the bar is moved, so if the bar answers with a Scroll command for the same
    // value, OnCommand finds no difference and stops there.
    m_firstVisibleRow = static_cast<std::uint32_t>(std::clamp(row, 0, limit));
    if (UIScrollbar* bar = verticalBar())
        bar->setValue(float(m_firstVisibleRow), true);
    m_layoutDirty = 1;
    markForRedraw();
}

void UIListBox::keepRowVisible(std::int32_t row)
{
    if (row < 0 || row >= getNumberOfRows())
        return;
    updateLayout();
    updateScrollbar();
    const std::int32_t first = static_cast<std::int32_t>(m_firstVisibleRow);
    const std::int32_t visible = std::max(getNumberVisibleRows(), 1);
    if (row >= first && row < first + visible)
        return;
    // A row below the view becomes the last visible one, a row above it the first. With 10 visible
    // rows starting at 0, row 12 scrolls to 12 + 1 - 10 = 3, which shows rows 3 to 12.
    scrollToRow(row >= first + visible ? row + 1 - visible : row);
}

bool UIListBox::OnCommand(ToolCommand& command)
{
    const TWString target = command.getTarget();
    auto* scroll = dynamic_cast<ScrollCommand*>(&command);
    if (strcasecmp(target.c_str(), "_ScrollbarActivation") == 0) {
        if (scroll) {
            auto* bar = dynamic_cast<UIScrollbar*>(command.sender);
            // A deactivation, or a sender that is not a scroll bar, yields 0 and so unlinks the
            // bar of that orientation.
            const std::uint32_t handle = scroll->activationFlag() && bar ? NodeHandles::handleOf(bar) : 0;
            if (scroll->orientation() == ScrollDirection::Horizontal)
                m_horizontalBar = handle;
            else if (scroll->orientation() == ScrollDirection::Vertical)
                m_verticalBar = handle;
        }
        updateScrollbar();
        return true;
    }
    if (strcasecmp(target.c_str(), "Scroll") == 0) {
        // Such commands are taken but cause no scrolling.
        if (!scroll || strcasecmp(command.command.c_str(), "ToLocation") == 0 || scroll->previousValue() == -1.0f)
            return true;
        const float v = scroll->newValue();
        // Checked before the conversion, because turning a NaN or a value beyond the integer range
        // into an int is undefined. Values between -1 and 0 end up as row 0, and 3.6 is rounded to
        // row 4.
        if (std::isfinite(v) && v > -1.0f && v < 2.0e9f) {
            const std::int32_t wanted = static_cast<std::int32_t>(v + 0.5f);
            if (wanted != static_cast<std::int32_t>(m_firstVisibleRow))
                scrollBy(wanted - static_cast<std::int32_t>(m_firstVisibleRow), false);
        }
        return true;
    }
    return UIScreenComponent::OnCommand(command);
}

// --- Drawing and hit testing.

void UIListBox::invalidate(DirtyList& dirty)
{
    // The layout is settled first because it may itself request a redraw, which should be noted
    // before the base class does its part.
    updateLayout();
    UIScreenComponent::invalidate(dirty);
}

void UIListBox::Update(UpdateFrame& frame)
{
    // The bar's range is refreshed on each update, so methods that add or remove rows need not do
    // it.
    updateScrollbar();
    UIScreenComponent::Update(frame);
}

bool UIListBox::HitTest(const HitPoint& point, HitTestResult& result)
{
    // The list claims any point in its rectangle before the base class is asked, so clicks on a
    // node shown in a cell reach the list and select the row.
    if (isInputEnabled() && isBoundsContributor() && m_screenRect.contains(point.x, point.y)) {
        result.hit = this;
        return true;
    }
    return UIScreenComponent::HitTest(point, result);
}

bool UIListBox::Draw(DrawContext& context)
{
    if (!isVisible() || !context.artist || m_screenRect.isEmpty())
        return false;
    auto* artist = dynamic_cast<IArtistCommune*>(context.artist);
    // Three rectangles are in play: outer is the clip area on entry, screen is the whole list, and
    // visible is the part of the list inside the clip. The clip is narrowed for each column and
    // must be back at outer before the base class draws.
    const IRect outer = context.artist->getClipRect();
    const IRect screen = m_screenRect.moved(context.offsetX, context.offsetY);
    const IRect visible = screen.intersected(outer);
    if (visible.isEmpty() || !artist)
        return false;
    updateLayout();
    APrimitiveRenderer2d* r2d = artist->get2dRenderer();
    if (r2d && !m_bgTransparent) {
        r2d->beginDraw();
        r2d->setBrush(IBrushAttributes(m_controlBGColor));
        r2d->fillRect(float(visible.left), float(visible.top), float(visible.right), float(visible.bottom), nullptr);
        r2d->endDraw();
    }
    const AffineTransform2D world =
        AffineTransform2D::translation(float(context.offsetX), float(context.offsetY)) * cachedTransform();
    std::vector<const TBase*> selected;
    const TCursor first(0, static_cast<std::int32_t>(m_firstVisibleRow));
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        TCol& column = *m_columns[i];
        const FRect mapped = world.mapRectBounds(column.bounds());
        // Rounded outwards to whole pixels, so fractional column edges leave no gap: an edge at
        // 66.67 ends one column at 67 and starts the next at 66.
        const IRect cell{static_cast<std::int32_t>(std::floor(mapped.left)),
                         static_cast<std::int32_t>(std::floor(mapped.top)),
                         static_cast<std::int32_t>(std::ceil(mapped.right)),
                         static_cast<std::int32_t>(std::ceil(mapped.bottom))};
        const IRect shown = cell.intersected(visible);
        if (shown.isEmpty())
            continue;
        selected.clear();
        // The selection holds indices, but the render context wants this column's own row objects.
        // They are looked up anew for each column, and indices without a row are skipped.
        for (const std::int32_t row : m_selection)
            if (const TRow* r = column.rowAtOrNull(row))
                selected.push_back(r);
        DrawContext draw(context.artist);
        draw.setClipRect(shown);
        context.artist->setClipRect(shown);
        TListRenderContext::Setup setup;
        setup.drawContext = &draw;
        setup.transform = world;
        setup.rowRect = column.bounds();
        setup.selectedRows = selected;
        // The setup holds pointers to the colours and to the first cursor, so these must stay
        // alive until column.draw has returned.
        setup.selectedTextColour = &m_hiliteTextColor;
        setup.selectionFillColour = &m_hiliteBGColor;
        setup.firstVisible = &first;
        TListRenderContext text(setup);
        artist->beginDraw();
        column.draw(text);
        artist->endDraw();
        // The separator takes the last pixel of its column. The last column gets none, since the
        // outer frame already closes the list there.
        if (m_showColumnBorders && i + 1 < m_columns.size()) {
            context.artist->setClipRect(visible);
            pixelLines(r2d, {IRect{cell.right - 1, cell.top, cell.right, cell.bottom}});
        }
    }
    context.artist->setClipRect(outer);
    // Uses the full rectangle and not the visible part; otherwise a list cut off by its parent
    // would show a false edge along the cut.
    if (m_showColumnBorders)
        pixelLines(r2d, {IRect{screen.left, screen.top, screen.right, screen.top + 1},
                         IRect{screen.left, screen.bottom - 1, screen.right, screen.bottom},
                         IRect{screen.left, screen.top, screen.left + 1, screen.bottom},
                         IRect{screen.right - 1, screen.top, screen.right, screen.bottom}});
    UIScreenComponent::Draw(context);
    return true;
}

// --- Input.

std::int32_t UIListBox::getRowFromPoint(std::int32_t x, std::int32_t y)
{
    updateLayout();
    updateScrollbar();
    AffineTransform2D toList;
    // A transform that cannot be inverted, such as a scale of zero, leaves no way to map the
    // point, so no row is hit.
    if (!toList.setToInverse(cachedTransform()))
        return -1;
    FloatPoint p{float(x), float(y)};
    toList.transformInPlace(p);
    for (auto& column : m_columns) {
        const FRect& b = column->bounds();
        // The right edge is excluded, so a point on the border between two columns belongs to the
        // right one only.
        if (p.x < b.left || p.x >= b.right)
            continue;
        float top = b.top;
        // Adds up the height of each row from the first visible one. With that row being 4,
        // heights of 15 and a top of 0, y = 32 lies between 30 and 45 and gives row 6.
        for (std::int32_t row = static_cast<std::int32_t>(m_firstVisibleRow); row < column->rowCount(); ++row) {
            const float bottom = top + float(column->rowAt(row)->getRowHeight());
            if (p.y >= top && p.y < bottom)
                return row;
            top = bottom;
        }
        return -1;
    }
    return -1;
}

// A point outside the rows gives -1, which selectRow takes as a request to clear the selection.
std::int32_t UIListBox::selectRowAt(std::int32_t x, std::int32_t y)
{
    const std::int32_t row = getRowFromPoint(x, y);
    selectRow(row);
    return row;
}

void UIListBox::invokeClickHandler(std::int32_t button)
{
    // Large enough for the longest 32-bit number, 11 characters with its sign, and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%i", button);
    VArray args;
    args.push_back(IVariant(TWString(text)));
    InvokeMethod(NameAtom(), NameAtom(), args);
}

bool UIListBox::onArrow(std::int32_t key)
{
    // The arrows move a single selected row; with nothing selected or in multi-select mode they do
    // nothing.
    if (m_multiSelect || m_selection.size() != 1)
        return false;
    const std::int32_t current = m_selection.front();
    const std::int32_t next =
        key == kListKeyUp ? std::max(current - 1, 0) : std::min(current + 1, getNumberOfRows() - 1);
    // Equal at either end of the list; negative when the list has no rows, since the upper limit
    // is then -1.
    if (next == current || next < 0)
        return false;
    updateLayout();
    updateScrollbar();
    selectRow(next);
    const std::int32_t first = static_cast<std::int32_t>(m_firstVisibleRow);
    if (next < first)
        scrollToRow(next);
    else if (next >= first + getNumberVisibleRows())
        scrollToRow(first + 1);
    return true;
}

// Collects small wheel movements until they make up at least one line. If the divisor were 40, two
// movements of 30 would add up to 60 and scroll one line; the remaining 20 is dropped.
void UIListBox::onWheel(std::int32_t amount)
{
    // The product is not positive when the direction has changed or nothing is stored, and
    // counting then restarts with the new amount. The 64-bit type keeps the multiplication from
    // overflowing.
    const std::int64_t product = std::int64_t(m_wheelAccumulator) * amount;
    m_wheelAccumulator = product <= 0 ? amount : m_wheelAccumulator + amount;
    const std::int32_t lines = m_wheelAccumulator / kWheelDivisor;
    if (lines != 0) {
        m_wheelAccumulator = 0;
        scrollBy(lines, true);
    }
}

// Returns this when the script took the event and the list still exists, null when input is
// disabled or the list was deleted meanwhile, and otherwise the result of the normal event
// routing.
ISceneGNode* UIListBox::HandleEvent(IEvent* event)
{
    if (!isInputEnabled() || !event)
        return nullptr;
    // Scripts and handlers called below may delete this object, so its handle is taken while it is
    // known to exist and is checked before the object is used for routing.
    const std::uint32_t self = NodeHandles::handleOf(this);
    // The scene's script comes first: what it takes, the list does not react to.
    if (ISceneRuntime* rt = sceneRuntime(); rt && rt->dispatchScriptInput(this, event))
        return NodeHandles::resolve(self) ? this : nullptr;
    const bool menu = m_actLikeAMenu != 0;
    switch (event->kind()) {
    case EventKind::ButtonDown:
        if (event->key() == kListLeftButton) {
            // The pressed row is kept so that the release can be compared with it; it is -1 when
            // the press missed the rows.
            m_pressedRow = selectRowAt(event->x(), event->y());
            if (!menu)
                notify(listClickName());
            else if (!g_listReleaseActsForMenus)
                invokeClickHandler(kListLeftButton);
        } else if ((event->key() == kListKeyUp || event->key() == kListKeyDown) && event->modifiers() == 0) {
            onArrow(event->key());
        }
        break;
    case EventKind::ButtonUp:
        if (menu && g_listReleaseActsForMenus && event->key() == kListLeftButton) {
            // The handler runs only if the button is released over the row where it was pressed.
            // The test for -1 is needed because a press and a release that both miss the rows
            // would compare equal.
            if (getRowFromPoint(event->x(), event->y()) == m_pressedRow && m_pressedRow != -1)
                invokeClickHandler(kListLeftButton);
            m_pressedRow = -1;
        }
        break;
    case EventKind::BrowseOver:
        // In a menu the selection follows the pointer. When the release triggers the handler, it
        // does so only while a row is held pressed.
        if (menu && !(g_listReleaseActsForMenus && m_pressedRow == -1))
            selectRowAt(event->x(), event->y());
        break;
    case EventKind::BrowseLeave:
        if (menu)
            clearSelection();
        break;
    case EventKind::DoubleClick:
        invokeClickHandler(event->key());
        break;
    case EventKind::Wheel:
        onWheel(event->key());
        break;
    default:
        break;
    }
    // A script may have deleted the list box.
    if (!NodeHandles::resolve(self))
        return nullptr;
    return routeEvent(event, false);
}

bool UIListBox::onActiveTraversal(bool active)
{
    const bool answer = UIScreenComponent::onActiveTraversal(active);
    // Forgets an earlier press, so that a release arriving after activation cannot run the handler
    // for a row pressed before it.
    if (active)
        m_pressedRow = -1;
    return answer;
}

bool UIListBox::setFocused(bool focused)
{
    const bool answer = UIScreenComponent::setFocused(focused);
    if (focused)
        m_pressedRow = -1;
    // Focused, the list takes the keys (the arrows) and input-method events; it
    // lets them go with the focus.
    if (IRuntime* rt = theRuntime()) {
        // The keys are taken only if the base class granted the focus. They are given up only if
        // this list still holds them, so a control that has taken them over in the meantime keeps
        // them.
        if (focused && answer && wantsTextInput())
            rt->setKeyEditControl(this);
        else if (!focused && rt->getKeyEditControl() == this)
            rt->setKeyEditControl(nullptr);
    }
    return answer;
}

void UIListBox::onSizeChanged(float width, float height)
{
    UIScreenComponent::onSizeChanged(width, height);
    // Even and fitted column widths depend on the list's width, so they have to be worked out
    // again.
    resizeColumns();
}

} // namespace TW
