/*
 * Runs the multi-line edit's undoable changes through a small state machine and keeps executed
 * ones in a history. Execute, Undo and Redo check the state, call the command's own virtual step
 * and move the state on only when that step answers true. The concrete commands change the edit's
 * body, mark the edit changed and place the caret. The history only moves its index and hands out
 * pointers; it does not run Undo or Redo itself.
 */
#include "ui/MLECommands.h"

#include "foundation/IException.h"
#include "ui/UIMultiLineEdit.h"

namespace TW {

namespace {

[[noreturn]] void commandOutOfOrder(const char* message)
{
    throw IException(1, message);
}

} // namespace

// --- The state machine.

bool MLECommand::Execute()
{
    // A step that answered false left the state at 0, so Execute may be called again after a
    // failure. An undone command (state 2) is refused here too and has to go through Redo.
    if (m_state != 0)
        commandOutOfOrder("MLECommand::Execute() called twice. Invalid state.");
    const bool ok = onExecute();
    if (ok)
        m_state = 1;
    return ok;
}

bool MLECommand::Undo()
{
    if (m_state == 0)
        commandOutOfOrder("MLECommand::Undo() called before calling MLECommand::Execute(). Invalid state.");
    if (m_state == 2)
        commandOutOfOrder(
            "MLECommand::Undo() called twice without intervening call to MLECommand::Redo(). Invalid state.");
    const bool ok = onUndo();
    // On false the state stays 1, so the command still counts as executed and Undo can be tried
    // again.
    if (ok)
        m_state = 2;
    return ok;
}

bool MLECommand::Redo()
{
    if (m_state == 0)
        commandOutOfOrder("MLECommand::Redo() called before calling MLECommand::Execute(). Invalid state.");
    if (m_state == 1)
        commandOutOfOrder("MLECommand::Redo() called without calling MLECommand::Undo(). Invalid state.");
    const bool ok = onRedo();
    if (ok)
        m_state = 1;
    return ok;
}

// --- The sequence.

bool MLECommandSequence::onExecute()
{
    bool ok = true;
    // The call stands left of &&, so an earlier false cannot short-circuit it away.
    for (auto& command : m_commands)
        ok = command->Execute() && ok;
    return ok;
}

bool MLECommandSequence::onUndo()
{
    bool ok = true;
    // Newest first: a later member's positions refer to the text as the earlier members left it.
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it)
        ok = (*it)->Undo() && ok;
    return ok;
}

bool MLECommandSequence::onRedo()
{
    bool ok = true;
    for (auto& command : m_commands)
        ok = command->Redo() && ok;
    return ok;
}

// --- Line breaks and tabs.

bool MLEInsertLineBreakCommand::onExecute()
{
    m_edit->getLength();
    m_edit->body().insertLineBreak(m_at);
    m_edit->markChanged();
    m_edit->collapseSelection();
    // A break takes one position: inserted at 5, it leaves the caret at 6.
    m_edit->setCaret(TCursor(m_at.x + 1, 0));
    return true;
}

bool MLEInsertLineBreakCommand::onUndo()
{
    // Tabs inherit this undo, which works because a tab also takes one position: inserted at 5,
    // the range 5 to 6 goes.
    const bool ok = m_edit->body().deleteRange(TSelection(m_at.x, m_at.x + 1));
    if (ok) {
        m_edit->markChanged();
        m_edit->setCaret(m_at);
        m_edit->collapseSelection();
    }
    return ok;
}

bool MLEInsertTabCommand::onExecute()
{
    m_edit->getLength();
    m_edit->body().insertTab(m_at, m_tabSetting);
    m_edit->markChanged();
    m_edit->collapseSelection();
    m_edit->setCaret(TCursor(m_at.x + 1, 0));
    return true;
}

// --- Text.

bool MLEInsertTextCommand::onExecute()
{
    TWWString text;
    text.reserve(m_text.size());
    // Without the CRs, a CR LF pair gives one line break.
    for (char16_t c : m_text)
        if (c != 13)
            text += c;
    TCursor c = m_at;
    bool ok = true;
    TCol& body = m_edit->body();
    std::size_t from = 0;
    for (;;) {
        std::size_t cut = from;
        while (cut < text.size() && text[cut] != 9 && text[cut] != 10)
            ++cut;
        const TWWString piece = text.substr(from, cut - from);
        // Empty pieces between neighbouring separators are skipped, but the last piece always goes
        // in, even when empty, so an empty text still makes one insertText call whose answer
        // counts.
        if (!piece.empty() || cut == text.size()) {
            const bool put = body.insertText(c, piece);
            if (put)
                m_edit->markChanged();
            ok = ok && put;
            // The cursor runs along with the insertion: "a", TAB, "b" at 5 puts "a" at 5, the tab
            // at 6 and "b" at 7, and ends at 8 with an inserted length of 3.
            c.x += static_cast<std::int32_t>(piece.size());
        }
        if (cut == text.size())
            break;
        if (text[cut] == 9)
            body.insertTab(c, m_edit->tabSize());
        else
            body.insertLineBreak(c);
        m_edit->markChanged();
        c.x += 1;
        from = cut + 1;
    }
    if (ok) {
        // Redo comes through here as well, so the runs of the previous pass are dropped first.
        m_savedRuns.clear();
        m_edit->copyRunsInRange(m_savedRuns, TSelection(m_at.x, c.x));
        m_insertedLength = c.x - m_at.x;
        m_edit->collapseSelection();
        m_edit->setCaret(c);
    }
    return ok;
}

bool MLEInsertTextCommand::onUndo()
{
    if (m_savedRuns.empty())
        return false;
    // The extent the insertion covered: the plain body's row separators are no characters of the runs.
    const bool ok = m_edit->body().deleteRange(TSelection(m_at.x, m_at.x + m_insertedLength));
    if (ok) {
        m_edit->markChanged();
        m_edit->setCaret(m_at);
        m_edit->collapseSelection();
    }
    return ok;
}

// --- Removal.

bool MLERemoveSelectionCommand::onExecute()
{
    m_savedRuns.clear();
    // Copied before the deletion, since undo has no other source for the removed content.
    m_edit->copyRunsInRange(m_savedRuns, m_range);
    if (!m_edit->body().deleteRange(m_range))
        return false;
    m_edit->markChanged();
    m_edit->collapseSelection();
    m_edit->setCaret(TCursor(m_range.start, 0));
    return true;
}

bool MLERemoveSelectionCommand::onUndo()
{
    if (m_savedRuns.empty())
        return false;
    const TCursor at(m_range.start, 0);
    // Each run goes in at the same cursor and pushes the earlier ones along, so A, B, C are
    // inserted as C, B, A and read A, B, C again. Clones go in, which keeps the saved runs for a
    // later undo.
    for (auto it = m_savedRuns.rbegin(); it != m_savedRuns.rend(); ++it) {
        if (!m_edit->body().insertRun(at, (*it)->clone()))
            return false;
        m_edit->markChanged();
    }
    m_edit->setCaret(TCursor(m_range.end, 0));
    if (m_restoreSelection)
        m_edit->setSelection(m_range);
    else
        m_edit->collapseSelection();
    return true;
}

bool MLERemoveSelectionCommand::onRedo()
{
    // No new copy is needed: the runs saved by the first execution still describe this range.
    const bool ok = m_edit->body().deleteRange(m_range);
    if (ok) {
        m_edit->markChanged();
        m_edit->collapseSelection();
        m_edit->setCaret(TCursor(m_range.start, 0));
    }
    return ok;
}

// --- The history.

std::unique_ptr<MLECommand> MLECommandHistory::push(std::unique_ptr<MLECommand> command)
{
    // With no history the caller gets its own command back and owns it again.
    if (m_limit == 0)
        return command;
    std::unique_ptr<MLECommand> evicted;
    // Below the limit the index moves to the new command's slot; at the limit the oldest command
    // makes room. With limit 3, three commands and index 2, the front goes, two stay and the new
    // one lands at index 2.
    if (m_index + 1 < m_limit) {
        ++m_index;
    } else if (!m_commands.empty()) {
        evicted = std::move(m_commands.front());
        m_commands.erase(m_commands.begin());
    }
    // The undone commands after the position go.
    const auto keep = static_cast<std::size_t>(std::max(m_index, 0));
    while (m_commands.size() > keep)
        m_commands.pop_back();
    m_commands.push_back(std::move(command));
    m_index = static_cast<std::int32_t>(m_commands.size()) - 1;
    return evicted;
}

void MLECommandHistory::clear()
{
    while (!m_commands.empty())
        m_commands.pop_back();
    m_index = -1;
}

MLECommand* MLECommandHistory::takeUndo()
{
    if (m_commands.empty() || m_index < 0)
        return nullptr;
    // The history keeps ownership; the pointer is good only until a push or clear removes the
    // command.
    MLECommand* command = m_commands[static_cast<std::size_t>(m_index)].get();
    --m_index;
    return command;
}

MLECommand* MLECommandHistory::takeRedo()
{
    if (m_commands.empty() || m_index >= static_cast<std::int32_t>(m_commands.size()) - 1)
        return nullptr;
    // The index names the last command in effect, so the one to redo is the next: after undoing
    // the last of three the index is 1, and this gives command 2.
    ++m_index;
    return m_commands[static_cast<std::size_t>(m_index)].get();
}

} // namespace TW
