// The script-side name table: every name the natives look classes and fields
// up by, one atom per name whichever group asks for it.
#include "ovo/ScriptAtoms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace TW;

// Walks the expected rows and the table in step, so the order of the groups, and of the names
// within a group, is checked as well as their content. A name added to the table needs a row entry
// at the same place here.
TEST(ScriptAtomTable, HoldsEveryNameOfEveryGroupAsTheInternedAtom)
{
    struct Group {
        const char* group;
        std::vector<const char*> names;
    };
    const Group expected[] = {
        {"log category", {"Script"}},
        {"administration", {"authenticate"}},
        {"Point2d", {"com.tarnwick.Point2d", "x", "y"}},
        {"Rect", {"com.tarnwick.Rect", "left", "top", "right", "bottom"}},
        {"Dimensions", {"com.tarnwick.Dimensions", "w", "h"}},
        {"Line2d", {"com.tarnwick.Line2d", "pt1x", "pt1y", "pt2x", "pt2y"}},
        {"TexturedPoint", {"com.tarnwick.TexturedPoint", "x", "y", "z", "u", "v"}},
        {"Color", {"com.tarnwick.Color", "r", "g", "b", "a", "rgb"}},
        {"speech timing results", {"phoneme", "word", "startTimeMS", "endTimeMS"}},
        {"timeline marker", {"com.tarnwick.timelineMarker", "name", "time", "comment", "color"}},
        {"ExposedPropertyDescriptor",
         {"com.tarnwick.ExposedPropertyDescriptor", "m_name", "m_onNodeSpecifier", "m_IODir", "m_childPath",
          "m_dynStartPath", "m_propName", "m_propCompound"}},
        {"Connection",
         {"com.tarnwick.Connection", "m_connFlags", "m_scaleBy", "m_offsetBy", "m_expression", "m_formatSpecifier",
          "m_fromNodeCode", "m_fromNodeName", "m_fromPinPropName", "m_toNodeCode", "m_toNodeName",
          "m_toPinPropName"}},
        {"text hit test", {"startWord", "endWord", "word", "wPos", "lPos", "letter"}},
        {"text selection and lists", {"m_startx", "m_stopx", "list", "size", "numElements"}},
        {"native resources", {"m_resource"}},
        {"font style",
         {"Angle", "BGColor", "FontEffectBits", "FontColor", "FontName", "HorzAlignment", "IsBGTransparent", "IsBold",
          "IsItalic", "IsStrikeout", "IsUnderline", "Language", "PointSize", "VertAlignment"}},
    };
    const auto table = scriptAtoms().byGroup();
    // Runs on across the groups, because the table is one flat list of group and atom pairs.
    std::size_t at = 0;
    std::set<std::string> distinct;
    for (const Group& g : expected)
        for (const char* name : g.names) {
            SCOPED_TRACE(std::string(g.group) + ": " + name);
            // Stops the test before it reads past the end of a table that is too short.
            ASSERT_LT(at, table.size());
            EXPECT_STREQ(table[at].first, g.group);
            EXPECT_EQ(table[at].second.view(), name);
            EXPECT_EQ(table[at].second, NameAtomTable::intern(name)); // the same atom, not only the same text
            distinct.insert(name);
            ++at;
        }
    // Catches the opposite case, a table with entries beyond the expected ones.
    EXPECT_EQ(at, table.size());
    // The rows hold 85 names, and three repeats leave 82. A new name raises this by one unless
    // another group already has it.
    EXPECT_EQ(distinct.size(), 82u); // "x", "y" and "word" are asked for by two groups each
    // Compares addresses: repeated calls must return the same table, not an equal copy.
    EXPECT_EQ(&scriptAtoms(), &scriptAtoms());
}
