#pragma once
// The undoable changes of the multi-line edit: each command performs its change
// once (Execute), takes it back (Undo) and performs it again (Redo), carrying
// exactly the data it needs. Out-of-order calls throw IException code 1. A
// sequence groups commands into one undoable unit. Main thread only.
#include "foundation/TWString.h"
#include "graphics/TSelection.h"
#include "richtext/TBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class UIMultiLineEdit;

using MLERunList = std::vector<std::unique_ptr<TRun>>;

class MLECommand {
public:
    explicit MLECommand(UIMultiLineEdit* edit) : m_edit(edit) { }
    virtual ~MLECommand() = default;
    MLECommand(const MLECommand&) = delete;
    MLECommand& operator=(const MLECommand&) = delete;

    bool Execute();
    bool Undo();
    bool Redo();
    // 0 new, 1 executed or redone, 2 undone.
    std::int32_t state() const { return m_state; }

protected:
    virtual bool onExecute() = 0;
    virtual bool onUndo() = 0;
    virtual bool onRedo() = 0;

    std::int32_t m_state = 0;
    UIMultiLineEdit* m_edit;
};

class MLECommandSequence : public MLECommand {
public:
    using MLECommand::MLECommand;
    // The editor adds commands it has already executed.
    void add(std::unique_ptr<MLECommand> command) { m_commands.push_back(std::move(command)); }
    std::size_t size() const { return m_commands.size(); }

protected:
    // Every member runs, also after one answered false.
    bool onExecute() override;
    bool onUndo() override;
    bool onRedo() override;

private:
    std::vector<std::unique_ptr<MLECommand>> m_commands;
};

class MLEInsertLineBreakCommand : public MLECommand {
public:
    MLEInsertLineBreakCommand(UIMultiLineEdit* edit, const TCursor& at) : MLECommand(edit), m_at(at) { }

protected:
    bool onExecute() override;
    // One position taken out at the insertion point.
    bool onUndo() override;
    bool onRedo() override { return onExecute(); }

    TCursor m_at;
};

class MLEInsertTabCommand : public MLEInsertLineBreakCommand {
public:
    MLEInsertTabCommand(UIMultiLineEdit* edit, const TCursor& at, std::int32_t tabSetting)
        : MLEInsertLineBreakCommand(edit, at), m_tabSetting(tabSetting)
    {
    }

protected:
    bool onExecute() override;
    bool onRedo() override { return onExecute(); }

private:
    std::int32_t m_tabSetting;
};

class MLEInsertTextCommand : public MLECommand {
public:
    MLEInsertTextCommand(UIMultiLineEdit* edit, const TCursor& at, const TWWString& text)
        : MLECommand(edit), m_at(at), m_text(text)
    {
    }
    const MLERunList& savedRuns() const { return m_savedRuns; }

protected:
    // CRs dropped; the text cut at TABs and LFs, which go in as tabs and line
    // breaks. Runs are saved only when every piece went in.
    bool onExecute() override;
    bool onUndo() override;
    bool onRedo() override { return onExecute(); }

private:
    MLERunList m_savedRuns;
    TCursor m_at;
    TWWString m_text;
    std::int32_t m_insertedLength = 0;
};

class MLERemoveSelectionCommand : public MLECommand {
public:
    MLERemoveSelectionCommand(UIMultiLineEdit* edit, const TSelection& range, bool restoreSelection)
        : MLECommand(edit), m_range(range), m_restoreSelection(restoreSelection)
    {
    }
    const MLERunList& savedRuns() const { return m_savedRuns; }

protected:
    bool onExecute() override;
    // The saved runs go back in their order.
    bool onUndo() override;
    // The saved runs stay.
    bool onRedo() override;

private:
    MLERunList m_savedRuns;
    TSelection m_range;
    bool m_restoreSelection;
};

// The executed commands, oldest first, with an undo position and a limit (0 keeps none).
class MLECommandHistory {
public:
    // The command given back (not kept or evicted), or null.
    std::unique_ptr<MLECommand> push(std::unique_ptr<MLECommand> command);
    // Deletes every command, newest first.
    void clear();
    // The command an undo would take back (index moves back), or null.
    MLECommand* takeUndo();
    // The command a redo would perform again (index moves on), or null.
    MLECommand* takeRedo();
    std::int32_t limit() const { return m_limit; }
    void setLimit(std::int32_t limit) { m_limit = limit; }
    std::int32_t index() const { return m_index; }
    std::size_t size() const { return m_commands.size(); }

private:
    std::vector<std::unique_ptr<MLECommand>> m_commands;
    std::int32_t m_index = -1;
    std::int32_t m_limit = 0;
};

} // namespace TW
