// The names the program's builders bind: every one is a name of the class
// library's table (tests/natives/bindings.txt), and the classes built so far are
// bound whole.
#include "NativeTestSupport.h"

#include <fstream>
#include <set>

using namespace TW;
using namespace NativesTest;

// Compares two sets of names: those listed in a text file and those bound in a new interpreter.
// Each bound name must be in the file, and for each class prefix listed here all of the file's
// names must be bound. A final count ties the two together, so binding a native of another class
// also means adding its prefix to the list.
TEST(NativeBindingNames, EveryBoundNameIsInTheTableAndTheValueClassesAreWhole)
{
    std::ifstream in(TW_TEST_SOURCE_DIR "/bindings.txt");
    std::set<std::string> table;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            table.insert(line);
    // Counts distinct non-empty lines, since the set drops repeats. A file that could not be
    // opened leaves the table empty and stops the test here. The number has to change along with
    // the file.
    ASSERT_EQ(table.size(), 829u);

    Natives n;
    const std::vector<TWString> bound = n.vm->natives().boundNames();
    std::set<std::string> boundSet;
    for (const TWString& name : bound) {
        SCOPED_TRACE(name.std());
        EXPECT_EQ(table.count(name.std()), 1u);
        boundSet.insert(name.std());
    }
    std::size_t whole = 0;
    // The closing dot belongs to the prefix. Without it "com.tarnwick.Timeline" would also match
    // the names of Timeline2, and those would be counted twice in whole. A prefix listed twice
    // would upset the total in the same way.
    for (const char* cls : {"com.tarnwick.Dictionary.", "com.tarnwick.VArray.", "com.tarnwick.Variant.",
                            "ovo.lang.Boolean.", "ovo.lang.Character.", "ovo.lang.Double.", "ovo.lang.Float.",
                            "ovo.lang.Integer.", "ovo.lang.Long.", "ovo.lang.Math.", "ovo.lang.String.",
                            "com.tarnwick.IApp.", "com.tarnwick.IUserLogin.", "com.tarnwick.IDir.",
                            "com.tarnwick.IFile.", "com.tarnwick.Node.", "com.tarnwick.NativeResource.",
                            "com.tarnwick.SceneGraph.", "com.tarnwick.Scene.", "com.tarnwick.ProtoRef.",
                            "com.tarnwick.NodeReference.",
                            "com.tarnwick.DataGrid.", "com.tarnwick.DataTable.",
                            "com.tarnwick.Scrollbar.", "com.tarnwick.Scroller.", "com.tarnwick.RadioButtonBehavior.",
                            "com.tarnwick.Group.", "com.tarnwick.Actor.", "com.tarnwick.Component.",
                            "com.tarnwick.AssetBag.", "com.tarnwick.ActorTransition.", "com.tarnwick.FactoryNumeric.",
                            "com.tarnwick.FactoryPath2d.", "com.tarnwick.Connector.",
                            "com.tarnwick.Color.", "com.tarnwick.Geometry.", "com.tarnwick.Sequence.",
                            "com.tarnwick.Switch.", "com.tarnwick.Joint.", "com.tarnwick.VisualImage.",
                            "com.tarnwick.VisualLine.", "com.tarnwick.VisualPen.", "com.tarnwick.VisualPoly.",
                            "com.tarnwick.VisualRect.", "com.tarnwick.ButtonBehavior.", "com.tarnwick.DropBehavior.",
                            "com.tarnwick.AudioTrack.", "com.tarnwick.Timeline.", "com.tarnwick.Event.", "com.tarnwick.Canvas.",
                            "com.tarnwick.FontDesc.", "com.tarnwick.FontStyle.", "com.tarnwick.ListBox.",
                            "com.tarnwick.MultiLineEdit.", "com.tarnwick.SingleLineEdit.",
                            "com.tarnwick.Sys.",
                            "com.tarnwick.VisualText.", "com.tarnwick.Timeline2.",
                            "com.tarnwick.Data.", "com.tarnwick.LogEntry.", "com.tarnwick.Supervisor.",
                            "com.tarnwick.UserStatus."}) {
        SCOPED_TRACE(cls);
        std::size_t inTable = 0;
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a test for the prefix.
        for (const std::string& name : table)
            if (name.rfind(cls, 0) == 0) {
                ++inTable;
                ++whole;
                EXPECT_EQ(boundSet.count(name), 1u) << name;
            }
        // A misspelt prefix would match no names and pass the loop without checking anything; this
        // makes it fail.
        EXPECT_GT(inTable, 0u);
    }
    // Nothing beyond the classes bound whole.
    EXPECT_EQ(boundSet.size(), whole);
}
