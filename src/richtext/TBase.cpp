/*
 * Carries the state shared by runs through copying, moving and storage. Write and Read must keep
 * the same byte order: newline, tabs, read-only.
 */
#include "richtext/TBase.h"

#include "foundation/Storage.h"
#include "scenegraph/NodeRecordFile.h"

namespace TW {

TRun::TRun(const TRun& other)
    : TBase(other), m_readOnly(other.m_readOnly), m_newline(other.m_newline), m_marked(other.m_marked),
      m_tabs(other.m_tabs), m_bounds(other.m_bounds)
{
}

TRun& TRun::operator=(const TRun& other)
{
    m_readOnly = other.m_readOnly;
    m_newline = other.m_newline;
    m_marked = other.m_marked;
    m_tabs = other.m_tabs;
    m_bounds = other.m_bounds;
    // The old owner's words are cleared too, not only the other run's left out.
    m_owner = TRunOwner{};
    return *this;
}

void TRun::setPosition(const FloatPoint& point)
{
    // Measured before the corner changes: x from 10 to 30 moved to 50 becomes 50 to 70.
    const float width = m_bounds.right - m_bounds.left, height = m_bounds.bottom - m_bounds.top;
    m_bounds = FRect{point.x, point.y, point.x + width, point.y + height};
}

void TRun::Write(INodeRecordFile&, Storage& storage)
{
    storage.writeByte(m_newline ? 1 : 0);
    storage.writeByte(m_tabs ? 1 : 0);
    storage.writeByte(m_readOnly ? 1 : 0);
}

void TRun::Read(INodeRecordFile& file, Storage& storage)
{
    m_newline = storage.readByte() != 0;
    m_tabs = storage.readByte() != 0;
    // Older files lack this byte; reading it would consume the next field.
    m_readOnly = file.formatVersion() >= RunFormat::ReadOnly ? storage.readByte() != 0 : false;
}

} // namespace TW
