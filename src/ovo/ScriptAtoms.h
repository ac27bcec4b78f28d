#pragma once
// The names of the script classes and fields the natives read and write,
// interned once so that natives compare them by identity.
#include "foundation/NameAtom.h"

namespace TW {

struct ScriptAtoms {
    // Log category of script errors; the administration natives' completion name.
    NameAtom script, authenticate;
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
};

// Interned on first use (the program asks at start).
const ScriptAtoms& scriptAtoms();

} // namespace TW
