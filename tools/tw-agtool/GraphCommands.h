#pragma once
// tw-agtool load, stream-in and walk: activity graphs from definition files and
// stored streams.
#include <string>
#include <vector>

// The commands' usage lines.
extern const char* const kGraphUsage;

// The arguments after the command's name.
int runLoadCommand(const std::vector<std::string>& args);
int runStreamInCommand(const std::vector<std::string>& args);
int runWalkCommand(const std::vector<std::string>& args);
