#pragma once
// The names of the script classes and fields the natives read and write,
// interned once when the interpreter starts so that natives compare them by
// identity. A name two groups share is one atom.
#include "foundation/NameAtom.h"

#include <utility>
#include <vector>

namespace TW {

struct ScriptAtoms {
    NameAtom script;       // category of the script error log lines
    NameAtom authenticate; // the administration natives' completion of an authentication
    NameAtom point2d, x, y;
    NameAtom rect, left, top, right, bottom;
    NameAtom dimensions, w, h;
    NameAtom line2d, pt1x, pt1y, pt2x, pt2y;
    NameAtom texturedPoint, z, u, v;
    NameAtom color, r, g, b, a, rgb;
    NameAtom phoneme, word, startTimeMS, endTimeMS;
    NameAtom timelineMarker, name, time, comment, colorField;
    NameAtom exposedPropertyDescriptor, m_name, m_onNodeSpecifier, m_IODir, m_childPath, m_dynStartPath, m_propName,
        m_propCompound;
    NameAtom connection, m_connFlags, m_scaleBy, m_offsetBy, m_expression, m_formatSpecifier, m_fromNodeCode,
        m_fromNodeName, m_fromPinPropName, m_toNodeCode, m_toNodeName, m_toPinPropName;
    NameAtom startWord, endWord, wPos, lPos, letter;
    NameAtom m_startx, m_stopx, list, size, numElements;
    NameAtom m_resource;
    NameAtom angle, bgColor, fontEffectBits, fontColor, fontName, horzAlignment, isBGTransparent, isBold, isItalic,
        isStrikeout, isUnderline, language, pointSize, vertAlignment;

    // Every atom with its group, in the order above (shared names once per group).
    std::vector<std::pair<const char*, NameAtom>> byGroup() const;
};

// Interned on first use; the interpreter asks for it when it starts.
const ScriptAtoms& scriptAtoms();

} // namespace TW
