/*
 * Translates key names in shortcut text to key codes by linear search through three tables, with
 * helpers that skip blanks and lower the case. The tables hold lowercase names and the comparison
 * is exact, so text has to pass through lowerKeyText first: "Enter" finds nothing, "enter" gives
 * 0x0D.
 */
#include "scenegraph/KeyNames.h"

#include <cstring>

namespace TW {

// "captial" is the caps-lock key's name as existing shortcut definitions spell it.
const KeyNameEntry kNamedKeys[] = {
    {"backspace", 0x08}, {"tab", 0x09},    {"clear", 0x0C},   {"enter", 0x0D},  {"shift", 0x10},
    {"ctrl", 0x11},      {"alt", 0x12},    {"pause", 0x13},   {"captial", 0x14}, {"escape", 0x1B},
    {"space", 0x20},     {"pageup", 0x21}, {"pagedown", 0x22}, {"end", 0x23},    {"home", 0x24},
    {"left", 0x25},      {"up", 0x26},     {"right", 0x27},   {"down", 0x28},   {"print", 0x2A},
    {"insert", 0x2D},    {"delete", 0x2E}, {"help", 0x2F},    {"numlock", 0x90}, {"scroll", 0x91},
    {nullptr, 0},
};

// The entry with a null name ends the search, so each table must keep it last.
const KeyNameEntry kFunctionKeys[] = {
    {"f1", 0x70},  {"f2", 0x71},  {"f3", 0x72},  {"f4", 0x73},  {"f5", 0x74},  {"f6", 0x75},  {"f7", 0x76},
    {"f8", 0x77},  {"f9", 0x78},  {"f10", 0x79}, {"f11", 0x7A}, {"f12", 0x7B}, {"f13", 0x7C}, {"f14", 0x7D},
    {"f15", 0x7E}, {"f16", 0x7F}, {"f17", 0x80}, {"f18", 0x81}, {"f19", 0x82}, {"f20", 0x83}, {"f21", 0x84},
    {"f22", 0x85}, {"f23", 0x86}, {"f24", 0x87}, {nullptr, 0},
};

const KeyNameEntry kCharacterKeys[] = {
    {"1", 0x31}, {"2", 0x32}, {"3", 0x33}, {"4", 0x34}, {"5", 0x35}, {"6", 0x36}, {"7", 0x37}, {"8", 0x38},
    {"9", 0x39}, {"0", 0x30}, {"a", 0x41}, {"b", 0x42}, {"c", 0x43}, {"d", 0x44}, {"e", 0x45}, {"f", 0x46},
    {"g", 0x47}, {"h", 0x48}, {"i", 0x49}, {"j", 0x4A}, {"k", 0x4B}, {"l", 0x4C}, {"m", 0x4D}, {"n", 0x4E},
    {"o", 0x4F}, {"p", 0x50}, {"q", 0x51}, {"r", 0x52}, {"s", 0x53}, {"t", 0x54}, {"u", 0x55}, {"v", 0x56},
    {"w", 0x57}, {"x", 0x58}, {"y", 0x59}, {"z", 0x5A}, {nullptr, 0},
};

bool keySpaceTest(int c)
{
    // Only the low byte counts, so 0x120 is taken as a space too.
    const int low = c & 0xFF;
    return low == 9 || low == 10 || low == 13 || low == 32;
}

std::size_t skipKeySpaces(std::size_t position, std::string_view text)
{
    while (position < text.size() && keySpaceTest(static_cast<unsigned char>(text[position])))
        ++position;
    // A start beyond the end is pulled back to the text's size, so the result is usable as a
    // substring position.
    return position < text.size() ? position : text.size();
}

void lowerKeyText(TWString& text)
{
    // Only ASCII letters change, whatever the locale; the bytes of multibyte characters stay
    // intact.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

int findKeyName(const char* name, const KeyNameEntry* table)
{
    if (!name || !table)
        return 0;
    for (const KeyNameEntry* e = table; e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e->code;
    // 0 means not found, which works because no table assigns code 0 to a name.
    return 0;
}

int keyCodeFromName(const char* name)
{
    if (!name)
        return 0;
    // Single characters go first, so "f" gives the letter's 0x46, while "f5" goes on to the
    // function keys and gives 0x74.
    if (name[0] && !name[1]) {
        if (int code = findKeyName(name, kCharacterKeys))
            return code;
    }
    if (name[0] == 'f') {
        if (int code = findKeyName(name, kFunctionKeys))
            return code;
    }
    return findKeyName(name, kNamedKeys);
}

} // namespace TW
