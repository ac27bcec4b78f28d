#pragma once
// The image commands of twgfx (images.cpp): the command's exit code, or -1 when
// the command is not one of them.
int twgfxImageCommand(const char* command, int argc, char** argv);
