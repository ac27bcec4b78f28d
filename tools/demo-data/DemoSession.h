#pragma once
// What the demo's learning session needs beside its scenes: the curriculum
// "curriculum/demo.ini" (an activity-graph definition file a stand-in Supervisor
// serves) and the script classes of the scenes with the class-library classes they
// name, compiled once into tools/demo-data/classes and put in the store.
#include "assets/FileRef.h"
#include "foundation/TWString.h"

#include <string>
#include <utility>
#include <vector>

namespace DemoData {

// The curriculum's file below the data folder, and its entry point's section.
inline constexpr const char* kCurriculumFile = "curriculum/demo.ini";
inline constexpr const char* kCurriculumStart = "DemoStart";

// Writes FOLDER/curriculum/demo.ini unless it exists; false (with a message) on failure.
bool writeDemoCurriculum(const TW::TWString& folder);

// Every "<dotted class name>.twcls" of the folder as the class file the loader asks
// the store for (version 1), with its bytes; empty (with a message) when the folder
// cannot be read or holds none.
std::vector<std::pair<TW::FileRef, std::string>> demoClassFiles(const TW::TWString& folder);

} // namespace DemoData
