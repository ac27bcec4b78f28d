/*
 * Turns a definition line into a key, a modifier mask and a command, and finds the command again
 * for a key. parse fills one shortcut and hands it to add, which files it by key code; find looks
 * only among the entries of that code and tests their modifiers.
 */
#include "runtime/IKeyShortcutMgr.h"

#include "scenegraph/KeyNames.h"

namespace TW {

bool IKeyShortcutMgr::parse(TWString& text)
{
    const std::size_t close = text.rfind('>');
    if (close == TWString::npos)
        return false;
    const std::size_t commandStart = skipKeySpaces(close + 1, text.view());
    // The command is taken before the text is lower-cased, so it keeps its capitals.
    auto shortcut = std::make_unique<IKeyShortcut>(TWString(text.substr(commandStart)));
    lowerKeyText(text);

    std::size_t search = 0;
    for (int group = 0; group < 2; ++group) {
        const std::size_t open = text.find('<', search);
        if (open == TWString::npos) {
            if (group == 0)
                return false;
            break;
        }
        std::uint16_t mask = 0;
        std::size_t nameStart = open + 1;
        // The first '-' anywhere after the bracket separates the modifier word.
        const std::size_t dash = text.find('-', open);
        if (dash != TWString::npos) {
            const std::string word = text.substr(open + 1, dash - open - 1);
            // In "<Ctrl-e>" the dash is at 5, so the word is "ctrl", the mask 4 and the name "e";
            // an unknown word gives mask 0.
            mask = word == "alt" ? 1 : word == "ctrl" ? 4 : word == "shift" ? 2 : 0;
            nameStart = dash + 1;
        }
        const std::size_t nameEnd = text.find('>', nameStart);
        if (nameEnd == TWString::npos)
            return false;
        const std::string name = text.substr(nameStart, nameEnd - nameStart);
        const int code = keyCodeFromName(name.c_str());
        if (code == 0)
            return false;
        // A second group must be valid too, or the definition fails, but its key is dropped.
        if (shortcut->m_keys[0].code == 0)
            shortcut->m_keys[0] = IKeyShortcut::Key{mask, code};
        search = nameStart;
    }
    return add(std::move(shortcut));
}

bool IKeyShortcutMgr::add(std::unique_ptr<IKeyShortcut> shortcut)
{
    const std::int32_t code = shortcut->m_keys[0].code;
    // A multimap keeps equal keys in insertion order.
    m_shortcuts.emplace(code, std::move(shortcut));
    return true;
}

const IKeyShortcut* IKeyShortcutMgr::find(std::uint16_t modifiers, std::int32_t code) const
{
    auto [first, last] = m_shortcuts.equal_range(code);
    for (auto it = first; it != last; ++it) {
        const std::uint16_t mask = it->second->m_keys[0].modifiers;
        // Extra held modifiers do not prevent a match: mask 4 fits held 6, and mask 0 fits
        // anything.
        if ((modifiers & mask) == mask)
            return it->second.get();
    }
    return nullptr;
}

} // namespace TW
