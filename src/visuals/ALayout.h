#pragma once
// The layout managers a layout frame owns: fixed, flow, tiler, border, grid and
// box. Each keeps its settings (insets, area, paddings, alignment and its kind's
// own counts), copies itself and stores them in the frame's record. doLayout
// places the frame's children that are visible or input-enabled, only through
// their size-and-move interface (a proto reference with children lends its first
// child's), and keeps a result rectangle for the frame.
#include "foundation/Geometry.h"

#include <cstdint>
#include <memory>

namespace TW {

class ISceneGNode;
class INodeRecordFile;
class Storage;

namespace LayoutKind {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Fixed = 1;
inline constexpr std::int32_t Flow = 2;
inline constexpr std::int32_t Tiler = 3;
inline constexpr std::int32_t Border = 4;
inline constexpr std::int32_t Grid = 5;
inline constexpr std::int32_t Box = 6;
} // namespace LayoutKind

// From this file version on a layout's record starts with its insets.
inline constexpr std::uint32_t kLayoutInsetsFormat = 0x80008;

class ALayout {
public:
    virtual ~ALayout() = default;
    virtual std::unique_ptr<ALayout> clone() const = 0;
    // Keeps the frame (not owned), then init.
    virtual void attach(ISceneGNode* frame)
    {
        m_frame = frame;
        init();
    }
    virtual void setBounds(const FRect& rect) { m_bounds = rect; }
    virtual void setInsets(const FRect& rect) { m_insets = rect; }
    void setInsets(float left, float top, float right, float bottom) { setInsets(FRect{left, top, right, bottom}); }
    virtual void doLayout(float animationDuration);
    virtual void init() { }
    virtual std::int32_t getType() const = 0;
    // "inserts", then the kind's settings.
    virtual void Write(Storage& storage) const;
    virtual void Read(INodeRecordFile& file, Storage& storage);

    // The inset area: the bounds less the insets, never inverted.
    FRect innerRect() const;

    ISceneGNode* frame() const { return m_frame; }
    const FRect& insets() const { return m_insets; }
    const FRect& bounds() const { return m_bounds; }
    const FRect& resultRect() const { return m_result; }
    float rowPad() const { return m_rowPad; }
    float colPad() const { return m_colPad; }
    void setRowPad(float pad) { m_rowPad = pad; }
    void setColPad(float pad) { m_colPad = pad; }
    // Bits 0-2 horizontal (1 left, 2 centre, 4 right), bits 3-5 vertical (8 top, 16 centre, 32 bottom).
    std::uint32_t alignment() const { return m_alignment; }
    void setAlignment(std::uint32_t flags) { m_alignment = flags & 0xFF; }
    // Rows and columns of the kinds that have them (grid; the tiler's maximum rows); 0 otherwise.
    virtual std::int32_t rows() const { return 0; }
    virtual std::int32_t columns() const { return 0; }
    virtual void setRows(std::int32_t) { }
    virtual void setColumns(std::int32_t) { }
    // The tiler's arrangement switch (on in every new tiler): off, it tiles 2 x 2.
    virtual bool arrangement() const { return false; }
    virtual void setArrangement(bool) { }

protected:
    ALayout() = default;
    ALayout(const ALayout&) = default;

    ISceneGNode* m_frame = nullptr;
    FRect m_insets;
    FRect m_bounds;
    float m_rowPad = 0.0f;
    float m_colPad = 0.0f;
    std::uint32_t m_alignment = 9;
    FRect m_result;
};

// Aligns the rectangle in the area by the flags (0x1 left, 0x2 centre, 0x4 right,
// 0x8 top, 0x10 middle, 0x20 bottom; none of a direction: 0), keeping its size.
FRect alignLayoutRect(const FRect& r, const FRect& area, std::uint32_t flags);

// A layout of the kind for the frame: 2 flow, 3 tiler, 4 border, 5 grid, 6 box,
// any other code up to 6 fixed, above 6 none.
std::unique_ptr<ALayout> createLayout(std::int32_t code, ISceneGNode* frame);

} // namespace TW
