#pragma once
// tw-agtool criteria: parses and evaluates criteria texts against a fresh AGData.
#include <string>
#include <vector>

// The word for a value's type in the tool's output ("int32", "string", ...).
const char* variantTypeWord(int type);

// The command's usage lines.
extern const char* const kCriteriaUsage;

// The arguments after "criteria". Exit 0, 1 when a text failed, 2 on bad usage.
int runCriteriaCommand(const std::vector<std::string>& args);
