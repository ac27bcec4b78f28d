#pragma once
#include <string>
#include <vector>

// "tw-agtool fetch ...": the arguments after "fetch"; the exit status.
int runFetchCommand(const std::vector<std::string>& args);
