#pragma once
// What the twgfx commands share: the image commands of images.cpp (the command's
// exit code, or -1 when the command is not one of them), the error line and the
// parsing of integer lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int twgfxImageCommand(const char* command, int argc, char** argv);

// The largest side of a screen or canvas the commands make (a bigger one is a bad argument).
inline constexpr std::int32_t kTwgfxMaxSide = 16384;

// Prints "twgfx: <text>" on standard error; the exit code 2.
int twgfxFail(const std::string& text);
// A bad command line: "twgfx: <text>" and the whole usage on standard error; the exit code 2.
int twgfxBadArgument(const std::string& text);

// Whole integers separated by the separator, exactly count of them (base as strtol's).
bool twgfxParseInts(const char* text, char separator, std::size_t count, std::vector<std::int32_t>& out,
                    int base = 10);
