#pragma once
// Key shortcuts: one key, with at most one required modifier, bound to a
// command text. Definitions are lines such as "<Ctrl-e>  RoutingPathToClipboard";
// the runtime owns one manager, fed from [KeyShortcuts], and asks it on every
// key-down. Main thread only.
#include "foundation/TWString.h"

#include <cstdint>
#include <map>
#include <memory>

namespace TW {

class IKeyShortcut {
public:
    struct Key {
        std::uint16_t modifiers = 0; // the event's bits: 1 Alt, 2 Shift, 4 Ctrl
        std::int32_t code = 0;       // virtual-key code; 0: no entry
    };

    explicit IKeyShortcut(TWString command) : m_command(std::move(command)) {}
    virtual ~IKeyShortcut() = default;

    const TWString& command() const { return m_command; }
    // Only the first entry is ever filled.
    Key m_keys[2];

private:
    TWString m_command;
};

class IKeyShortcutMgr {
public:
    IKeyShortcutMgr() = default;
    virtual ~IKeyShortcutMgr() = default;
    IKeyShortcutMgr(const IKeyShortcutMgr&) = delete;
    IKeyShortcutMgr& operator=(const IKeyShortcutMgr&) = delete;

    // Adds the shortcut the definition names; false (nothing added) when it is
    // not a valid definition. Lower-cases the text in place.
    bool parse(TWString& definition);
    bool parse(const TWString& definition)
    {
        TWString copy(definition);
        return parse(copy);
    }
    // Files the shortcut under its first key code; true.
    bool add(std::unique_ptr<IKeyShortcut> shortcut);
    // The first shortcut added for the key whose modifier mask is all held; null
    // when none.
    const IKeyShortcut* find(std::uint16_t modifiers, std::int32_t code) const;
    std::size_t size() const { return m_shortcuts.size(); }

private:
    std::multimap<std::int32_t, std::unique_ptr<IKeyShortcut>> m_shortcuts;
};

} // namespace TW
