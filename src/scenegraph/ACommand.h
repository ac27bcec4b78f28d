#pragma once
// The base of every command: a change to a scene graph (or to anything else a
// processor manages) packaged as an object. Executing a command toggles it:
// a new or undone command does its change, a done one undoes it.
#include "foundation/MNotificationSender.h"
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

namespace CommandState {
inline constexpr std::int32_t New = 0;
inline constexpr std::int32_t Done = 2;
inline constexpr std::int32_t Undone = 3;
inline constexpr std::int32_t Failed = 4;
} // namespace CommandState

class ACommand : public MNotificationSender {
public:
    ACommand(const TWString& name, std::int32_t wordA, std::int32_t wordB)
        : m_wordA(wordA), m_wordB(wordB), m_name(name)
    {
    }
    ~ACommand() override = default;

    virtual void GetName(TWString& out) const { out = m_name; }
    // The text an editor shows for the command (undo: for taking it back); the
    // name unless the command labels itself.
    virtual void getDescription(bool undo, TWString& out) const
    {
        (void)undo;
        out = m_name;
    }
    // Does the change (state New or Undone: Done, or Failed when it cannot be
    // made) or undoes it (state Done: Undone).
    virtual void Execute() = 0;
    virtual void markDone() { m_state = CommandState::Done; }

    const TWString& name() const { return m_name; }
    std::int32_t state() const { return m_state; }
    std::int32_t wordA() const { return m_wordA; }
    std::int32_t wordB() const { return m_wordB; }

protected:
    void setState(std::int32_t state) { m_state = state; }

    std::int32_t m_state = CommandState::New;
    std::int32_t m_wordA;
    std::int32_t m_wordB;
    TWString m_name;
};

} // namespace TW
