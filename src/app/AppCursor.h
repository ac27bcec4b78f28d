#pragma once
// The application's mouse cursors: eleven kinds, loaded once on first use
// while the runtime exists. Three are small images of the program's own; the
// rest are the system's shapes. Main thread only.
#include <cstdint>

namespace TW {

enum class AppCursorShape {
    None,
    Arrow,
    Wait,
    Link,     // the program's image 107: an arrow with a pointer badge
    WaitArrow,
    Text,     // the program's image 104: a text bar
    Drag,     // the program's image 108: four arrows
    No,
    Help,
    Cross,
};

inline constexpr int kAppCursorKinds = 11;

// The shape of a kind of the table (0 to 10).
AppCursorShape appCursorShape(int kind);
// The kind after clamping: below -1 or from 11 on, the arrow (1).
int normalizeCursorKind(int kind);

// Sets the cursor of the kind (-1 and 0 hide it) and answers the handle shown
// before (null for none).
void* setAppCursor(int kind);
// -1 at start.
int currentAppCursorKind();
// Whether the table has been loaded (it is only loaded while a runtime exists).
bool appCursorsLoaded();
// Frees the cursors (the program's end, and tests); the next use loads them again.
void releaseAppCursors();

} // namespace TW
