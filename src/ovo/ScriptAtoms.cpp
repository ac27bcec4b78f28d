/*
 * Interns the fixed set of class names, field names and other words that the natives use with
 * scripts, and hands them out as one shared read-only table. The first call of scriptAtoms() runs
 * makeScriptAtoms(), which fills the members from string literals; later calls return the same
 * object without interning again. byGroup() reads the filled table and pairs its atoms with group
 * labels, so a caller can walk them without knowing the members. The struct, the assignments and
 * the list in byGroup() are separate lists that have to be kept in step by hand.
 */
#include "ovo/ScriptAtoms.h"

namespace TW {

namespace {

// Nothing ties these assignments to the struct: a member added there without a line here still
// compiles and keeps whatever a default-constructed NameAtom holds, so comparing against it would
// not test for the intended name.
ScriptAtoms makeScriptAtoms()
{
    ScriptAtoms s;
    s.script = atom("Script");
    s.authenticate = atom("authenticate");
    // Class atoms carry the full dotted name and field atoms the bare one: point2d is
    // "com.tarnwick.Point2d", x is just "x".
    s.point2d = atom("com.tarnwick.Point2d");
    s.x = atom("x");
    s.y = atom("y");
    s.rect = atom("com.tarnwick.Rect");
    s.left = atom("left");
    s.top = atom("top");
    s.right = atom("right");
    s.bottom = atom("bottom");
    s.dimensions = atom("com.tarnwick.Dimensions");
    s.w = atom("w");
    s.h = atom("h");
    s.line2d = atom("com.tarnwick.Line2d");
    s.pt1x = atom("pt1x");
    s.pt1y = atom("pt1y");
    s.pt2x = atom("pt2x");
    s.pt2y = atom("pt2y");
    // Only z, u and v follow, because this class shares x and y with Point2d and those are already
    // set above.
    s.texturedPoint = atom("com.tarnwick.TexturedPoint");
    s.z = atom("z");
    s.u = atom("u");
    s.v = atom("v");
    s.color = atom("com.tarnwick.Color");
    s.r = atom("r");
    s.g = atom("g");
    s.b = atom("b");
    s.a = atom("a");
    s.rgb = atom("rgb");
    s.phoneme = atom("phoneme");
    s.word = atom("word");
    s.startTimeMS = atom("startTimeMS");
    s.endTimeMS = atom("endTimeMS");
    s.timelineMarker = atom("com.tarnwick.timelineMarker");
    s.name = atom("name");
    s.time = atom("time");
    s.comment = atom("comment");
    // The text is plain "color", but the member needs another name because color already holds the
    // class name "com.tarnwick.Color".
    s.colorField = atom("color");
    s.exposedPropertyDescriptor = atom("com.tarnwick.ExposedPropertyDescriptor");
    s.m_name = atom("m_name");
    s.m_onNodeSpecifier = atom("m_onNodeSpecifier");
    s.m_IODir = atom("m_IODir");
    s.m_childPath = atom("m_childPath");
    s.m_dynStartPath = atom("m_dynStartPath");
    s.m_propName = atom("m_propName");
    s.m_propCompound = atom("m_propCompound");
    s.connection = atom("com.tarnwick.Connection");
    s.m_connFlags = atom("m_connFlags");
    s.m_scaleBy = atom("m_scaleBy");
    s.m_offsetBy = atom("m_offsetBy");
    s.m_expression = atom("m_expression");
    s.m_formatSpecifier = atom("m_formatSpecifier");
    s.m_fromNodeCode = atom("m_fromNodeCode");
    s.m_fromNodeName = atom("m_fromNodeName");
    s.m_fromPinPropName = atom("m_fromPinPropName");
    s.m_toNodeCode = atom("m_toNodeCode");
    s.m_toNodeName = atom("m_toNodeName");
    s.m_toPinPropName = atom("m_toPinPropName");
    s.startWord = atom("startWord");
    s.endWord = atom("endWord");
    s.wPos = atom("wPos");
    s.lPos = atom("lPos");
    s.letter = atom("letter");
    s.m_startx = atom("m_startx");
    s.m_stopx = atom("m_stopx");
    s.list = atom("list");
    s.size = atom("size");
    s.numElements = atom("numElements");
    s.m_resource = atom("m_resource");
    // From here on the text and the member differ in case: bgColor interns "BGColor". The literal
    // is what counts, so renaming a member is harmless while changing a literal is not.
    s.angle = atom("Angle");
    s.bgColor = atom("BGColor");
    s.fontEffectBits = atom("FontEffectBits");
    s.fontColor = atom("FontColor");
    s.fontName = atom("FontName");
    s.horzAlignment = atom("HorzAlignment");
    s.isBGTransparent = atom("IsBGTransparent");
    s.isBold = atom("IsBold");
    s.isItalic = atom("IsItalic");
    s.isStrikeout = atom("IsStrikeout");
    s.isUnderline = atom("IsUnderline");
    s.language = atom("Language");
    s.pointSize = atom("PointSize");
    s.vertAlignment = atom("VertAlignment");
    return s;
}

} // namespace

// Builds a new vector on each call; the labels are string literals and stay valid for the whole
// run. A shared atom comes back once per group: x appears under "Point2d" and "TexturedPoint",
// word under "speech timing results" and "text hit test". A caller that needs distinct atoms has
// to drop the repeats itself.
std::vector<std::pair<const char*, NameAtom>> ScriptAtoms::byGroup() const
{
    return {
        {"log category", script},
        {"administration", authenticate},
        {"Point2d", point2d}, {"Point2d", x}, {"Point2d", y},
        {"Rect", rect}, {"Rect", left}, {"Rect", top}, {"Rect", right}, {"Rect", bottom},
        {"Dimensions", dimensions}, {"Dimensions", w}, {"Dimensions", h},
        {"Line2d", line2d}, {"Line2d", pt1x}, {"Line2d", pt1y}, {"Line2d", pt2x}, {"Line2d", pt2y},
        {"TexturedPoint", texturedPoint}, {"TexturedPoint", x}, {"TexturedPoint", y}, {"TexturedPoint", z},
        {"TexturedPoint", u}, {"TexturedPoint", v},
        {"Color", color}, {"Color", r}, {"Color", g}, {"Color", b}, {"Color", a}, {"Color", rgb},
        {"speech timing results", phoneme}, {"speech timing results", word},
        {"speech timing results", startTimeMS}, {"speech timing results", endTimeMS},
        {"timeline marker", timelineMarker}, {"timeline marker", name}, {"timeline marker", time},
        {"timeline marker", comment}, {"timeline marker", colorField},
        {"ExposedPropertyDescriptor", exposedPropertyDescriptor}, {"ExposedPropertyDescriptor", m_name},
        {"ExposedPropertyDescriptor", m_onNodeSpecifier}, {"ExposedPropertyDescriptor", m_IODir},
        {"ExposedPropertyDescriptor", m_childPath}, {"ExposedPropertyDescriptor", m_dynStartPath},
        {"ExposedPropertyDescriptor", m_propName}, {"ExposedPropertyDescriptor", m_propCompound},
        {"Connection", connection}, {"Connection", m_connFlags}, {"Connection", m_scaleBy},
        {"Connection", m_offsetBy}, {"Connection", m_expression}, {"Connection", m_formatSpecifier},
        {"Connection", m_fromNodeCode}, {"Connection", m_fromNodeName}, {"Connection", m_fromPinPropName},
        {"Connection", m_toNodeCode}, {"Connection", m_toNodeName}, {"Connection", m_toPinPropName},
        {"text hit test", startWord}, {"text hit test", endWord}, {"text hit test", word},
        {"text hit test", wPos}, {"text hit test", lPos}, {"text hit test", letter},
        {"text selection and lists", m_startx}, {"text selection and lists", m_stopx},
        {"text selection and lists", list}, {"text selection and lists", size},
        {"text selection and lists", numElements},
        {"native resources", m_resource},
        {"font style", angle}, {"font style", bgColor}, {"font style", fontEffectBits}, {"font style", fontColor},
        {"font style", fontName}, {"font style", horzAlignment}, {"font style", isBGTransparent},
        {"font style", isBold}, {"font style", isItalic}, {"font style", isStrikeout}, {"font style", isUnderline},
        {"font style", language}, {"font style", pointSize}, {"font style", vertAlignment},
    };
}

const ScriptAtoms& scriptAtoms()
{
    // Initialisation of a local static is thread-safe, so callers racing on the first use still
    // get one fully filled table, and being const it can be read afterwards without a lock.
    static const ScriptAtoms atoms = makeScriptAtoms();
    return atoms;
}

} // namespace TW
