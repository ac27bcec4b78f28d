#pragma once
// A table of text: a fixed number of columns, each a text body whose rows are
// the list's items (row i of every column is item i). It lays its columns out
// evenly, fitted to their contents or at given widths, scrolls by whole rows
// (with an optional vertical scroll bar), draws selected rows in the highlight
// colours and takes the pointer, the arrow keys and the wheel; in menu mode the
// row under the pointer follows it. Its children become cells. Main thread only.
#include "foundation/MNotificationSender.h"
#include "richtext/TCol.h"
#include "scenegraph/EditServices.h"
#include "ui/UIScreenComponent.h"

#include <memory>
#include <vector>

namespace TW {

class UIScrollbar;

class UIListBox : public UIScreenComponent, public MNotificationSender, public IListBoxCells {
public:
    // Column layouts.
    static constexpr std::int32_t LayoutEven = 0, LayoutFit = 1, LayoutSpring = 2, LayoutExplicit = 3;
    // The wheel amount that makes one row.
    static constexpr std::int32_t kWheelDivisor = 10;

    explicit UIListBox(const char* name = "ListBox");
    UIListBox(const UIListBox& other);
    ~UIListBox() override;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override;
    void accept(IVisitor& visitor) override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void registerStrings(INodeRecordFile& file) override;
    void Dump(int) override { }
    void invalidate(DirtyList& dirty) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    void Update(UpdateFrame& frame) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    ISceneGNode* HandleEvent(IEvent* event) override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
    bool AddChild(ISceneGNode* child, std::int32_t index) override;
    bool setFocused(bool focused) override;
    void onSizeChanged(float width, float height) override;
    bool OnCommand(ToolCommand& command) override;
    bool wantsTextInput() const override { return true; }

    // The set-cell command's view of the list box.
    void getCellOf(const ISceneGNode* node, std::int32_t& row, std::int32_t& column) override;
    bool setCell(std::int32_t row, std::int32_t column, ISceneGNode* node) override;

    // --- Items and cells.
    // TAB-split over the columns (extra pieces dropped); answers the new row.
    std::int32_t appendItem(const TWString& text, std::int32_t value);
    void setCellText(std::int32_t row, std::int32_t column, const TWWString& text);
    bool placeNodeInCell(std::int32_t row, std::int32_t column, ISceneGNode* node);
    void nodeCell(const ISceneGNode* node, std::int32_t& row, std::int32_t& column) const;
    void ensureRows(std::int32_t row);
    bool getItem(std::int32_t row, std::int32_t column, TWWString& out) const;
    bool removeItem(std::int32_t row);
    void clearContents();
    std::int32_t rowValue(std::int32_t row) const;

    // --- Selection.
    void clearSelection();
    void selectRow(std::int32_t row);
    std::int32_t selectedRow() const { return m_selection.empty() ? -1 : m_selection.front(); }
    std::vector<std::int32_t> getSelection() const { return m_selection; }
    void multiSelect(bool on);
    bool getMultiSelect() const { return m_multiSelect != 0; }

    // --- Columns and styles.
    void numberOfColumns(std::int32_t count);
    std::int32_t getNumberOfColumns() const { return std::int32_t(m_columns.size()); }
    std::int32_t getNumberOfRows() const;
    TCol* column(std::int32_t index) const;
    void setFontDesc(const FontDesc& font);
    const FontDesc& fontDesc() const { return m_fontDesc; }
    void setTextStyle(const FontStyle& style);
    const FontStyle& textStyle() const { return m_textStyle; }
    void setCellTextStyle(std::int32_t row, std::int32_t column, const FontStyle& style);
    void setColFontStyle(std::int32_t column, const FontStyle& style);
    void setRowFontStyle(std::int32_t row, const FontStyle& style);
    bool getCellTextStyle(std::int32_t row, std::int32_t column, FontStyle& out) const;
    void setControlBGColor(Colour colour);
    Colour controlBGColor() const { return m_controlBGColor; }
    void setBGTransparent(bool on);
    bool bgTransparent() const { return m_bgTransparent != 0; }
    void setHiliteColors(Colour text, Colour background)
    {
        m_hiliteTextColor = text;
        m_hiliteBGColor = background;
    }
    Colour hiliteTextColor() const { return m_hiliteTextColor; }
    Colour hiliteBGColor() const { return m_hiliteBGColor; }
    void setShowColumnBorders(bool on) { m_showColumnBorders = on ? 1 : 0; }
    bool showColumnBorders() const { return m_showColumnBorders != 0; }
    void actLikeAMenu(bool on) { m_actLikeAMenu = on ? 1 : 0; }
    bool isActLikeAMenu() const { return m_actLikeAMenu != 0; }

    // --- Layout and scrolling.
    void setColumnLayout(std::int32_t mode);
    std::int32_t columnLayout() const { return m_columnLayout; }
    void setSpringColumn(std::uint32_t index);
    std::uint32_t springColumn() const { return m_springColumn; }
    // Applies only with one width per column.
    void setColumnWidths(const std::vector<std::int32_t>& widths);
    std::vector<std::int32_t> getColumnWidths();
    void resizeColumns();
    void updateLayout();
    std::int32_t getNumberVisibleRows() const;
    std::int32_t getFirstVisibleRow() const { return std::int32_t(m_firstVisibleRow); }
    void scrollBy(std::int32_t lines, bool moveScrollbar);
    void scrollToRow(std::int32_t row);
    // Scrolls the least that shows the row.
    void keepRowVisible(std::int32_t row);
    void updateScrollbar();
    // The row under a screen point, -1 for none.
    std::int32_t getRowFromPoint(std::int32_t x, std::int32_t y);
    // Selects the row under the point (or clears the selection); answers it.
    std::int32_t selectRowAt(std::int32_t x, std::int32_t y);
    bool layoutDirty() const { return m_layoutDirty != 0; }
    std::int32_t wheelAccumulator() const { return m_wheelAccumulator; }
    std::int32_t pressedRow() const { return m_pressedRow; }

    // Menu mode acts on the button's release over the pressed row instead of the press.
    static void setReleaseActsForMenus(bool on);

private:
    std::unique_ptr<TCol> newColumn() const;
    void invalidateColumns();
    void layoutEven(const FRect& w);
    void layoutFitted(const FRect& w);
    // The scene script's method named after the list box, with the button.
    void invokeClickHandler(std::int32_t button);
    bool onArrow(std::int32_t key);
    void onWheel(std::int32_t amount);
    UIScrollbar* verticalBar() const;

    std::vector<std::unique_ptr<TCol>> m_columns;
    std::vector<std::int32_t> m_rowValues;
    std::vector<std::int32_t> m_selection;
    std::uint32_t m_firstVisibleRow = 0;
    std::uint32_t m_horizontalBar = 0;
    std::uint32_t m_verticalBar = 0;
    FontStyle m_textStyle;
    FontDesc m_fontDesc;
    Colour m_hiliteTextColor = 0xFFFFFFFFu;
    Colour m_hiliteBGColor = 0xFF000000u;
    Colour m_controlBGColor = 0xFFFFFFFFu;
    std::uint8_t m_bgTransparent = 0;
    std::uint8_t m_multiSelect = 0;
    std::uint8_t m_showColumnBorders = 0;
    std::uint32_t m_springColumn = 0;
    std::int32_t m_columnLayout = LayoutEven;
    std::uint8_t m_layoutDirty = 1;
    std::uint8_t m_remeasure = 1;
    std::uint8_t m_actLikeAMenu = 0;
    std::int32_t m_pressedRow = -1;
    std::int32_t m_wheelAccumulator = 0;
    std::uint8_t m_cellsFromChildren = 1;
};

// The factory of class 29.
ISceneGNode* makeListBox();

} // namespace TW
