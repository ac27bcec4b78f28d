#include "visuals/ALayout.h"

#include "foundation/Storage.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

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

template <class Kind, std::int32_t Code>
class SimpleLayout : public ALayout {
public:
    std::unique_ptr<ALayout> clone() const override { return std::make_unique<Kind>(static_cast<const Kind&>(*this)); }
    std::int32_t getType() const override { return Code; }
};

class FixedLayout : public SimpleLayout<FixedLayout, LayoutKind::Fixed> { };
class BorderLayout : public SimpleLayout<BorderLayout, LayoutKind::Border> { };
class BoxLayout : public SimpleLayout<BoxLayout, LayoutKind::Box> { };

class FlowLayout : public SimpleLayout<FlowLayout, LayoutKind::Flow> {
public:
    void Write(Storage& storage) const override
    {
        ALayout::Write(storage);
        storage.writeByte(static_cast<char>(m_alignment));
        writeShort(storage, m_rowPad);
        writeShort(storage, m_colPad);
    }
    void Read(INodeRecordFile& file, Storage& storage) override
    {
        ALayout::Read(file, storage);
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
    void setRows(std::int32_t rows) override { m_maxRows = std::max(rows, 1); }
    void Write(Storage& storage) const override
    {
        ALayout::Write(storage);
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
};

class GridLayout : public SimpleLayout<GridLayout, LayoutKind::Grid> {
public:
    GridLayout()
    {
        m_rowPad = m_colPad = 1.0f;
    }
    std::int32_t rows() const override { return m_rows; }
    std::int32_t columns() const override { return m_columns; }
    void setRows(std::int32_t rows) override { m_rows = std::max(rows, 1); }
    void setColumns(std::int32_t columns) override { m_columns = std::max(columns, 1); }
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
    // Placing comes with the screen components' layout managers.
    m_result = FRect();
}

void ALayout::Write(Storage& storage) const
{
    storage << m_insets.left << m_insets.top << m_insets.right << m_insets.bottom;
}

void ALayout::Read(INodeRecordFile& file, Storage& storage)
{
    if (file.formatVersion() >= kLayoutInsetsFormat)
        storage >> m_insets.left >> m_insets.top >> m_insets.right >> m_insets.bottom;
}

FRect ALayout::innerRect() const
{
    const float left = m_bounds.left + m_insets.left;
    const float top = m_bounds.top + m_insets.top;
    return {left, top, std::max(left, m_bounds.right - m_insets.right), std::max(top, m_bounds.bottom - m_insets.bottom)};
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
        if (code > LayoutKind::Box)
            return nullptr;
        layout = std::make_unique<FixedLayout>();
        break;
    }
    layout->attach(frame);
    return layout;
}

} // namespace TW
