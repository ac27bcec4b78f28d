#pragma once
#include <string>
#include <vector>

// The command's usage lines.
extern const char* const kFetchUsage;

// "tw-agtool fetch ...": the arguments after "fetch"; the exit status.
int runFetchCommand(const std::vector<std::string>& args);
