/*
 * One class template carries all the formatting commands except the vertical alignment, which has
 * a class of its own. A small struct without data gives the template its value type, the property
 * to record and the setter to call. Execute collects the old values through collectFormat and then
 * shares the redo path. The order and state checks come from MLECommand, so the steps here can
 * rely on undo following an execute or redo.
 */
#pragma once
// The undoable formatting changes of the multi-line edit: each records, at its
// first execution, the value every run (every row for the alignment) of its
// range had, then applies the new value to the range; undo puts each recorded
// value back on its own range, redo applies the new value again. Main thread only.
#include "richtext/TCol.h"
#include "ui/MLECommands.h"
#include "ui/UIMultiLineEdit.h"

#include <vector>

namespace TW {

// The recorded property and the body's setter of each command.
namespace MLEFormat {
// The pattern of all these structs: Value is the type recorded and applied, kind picks what is
// recorded, and apply forwards to one setter of the body. A new format needs these three members
// and an alias at the end.
struct BGColor {
    using Value = Colour;
    // Has to be a compile-time constant, as collectFormat uses it in a constexpr condition and as
    // a template argument. A run property must not be negative, since that selects the row path.
    static constexpr std::int32_t kind = RunProperty::BackgroundColour;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setBackgroundColor(range, v); }
};
struct Bold {
    using Value = bool;
    static constexpr std::int32_t kind = RunProperty::Bold;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setBold(range, v); }
};
// Records a whole FontDesc for each run, where FontName, PtSize and Bold record a single property.
struct FontDescriptor {
    using Value = FontDesc;
    static constexpr std::int32_t kind = RunProperty::Font;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setFontDescriptor(range, v); }
};
struct FontName {
    using Value = TWString;
    static constexpr std::int32_t kind = RunProperty::FaceName;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setFaceName(range, v); }
};
struct TextStyle {
    using Value = FontStyle;
    static constexpr std::int32_t kind = RunProperty::Style;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.applyTextStyle(range, v); }
};
// The one format recorded by row. Undo therefore hands setHAlign one row range after another, each
// with the alignment that row had.
struct HAlign {
    using Value = std::int32_t;
    static constexpr std::int32_t kind = -1; // by row
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setHAlign(range, v); }
};
struct Italic {
    using Value = bool;
    static constexpr std::int32_t kind = RunProperty::Italic;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setItalic(range, v); }
};
// Shares its value type with HAlign but is recorded by run; the kind decides that, not the type.
struct Leading {
    using Value = std::int32_t;
    static constexpr std::int32_t kind = RunProperty::Leading;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setLeading(range, v); }
};
struct PtSize {
    using Value = std::int32_t;
    static constexpr std::int32_t kind = RunProperty::PointSize;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setPointSize(range, v); }
};
struct ReadOnly {
    using Value = bool;
    static constexpr std::int32_t kind = RunProperty::ReadOnly;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setReadOnly(range, v); }
};
struct Strikethru {
    using Value = bool;
    static constexpr std::int32_t kind = RunProperty::StrikeThrough;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setStrikeThrough(range, v); }
};
struct TextColor {
    using Value = Colour;
    static constexpr std::int32_t kind = RunProperty::TextColour;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setTextColor(range, v); }
};
struct Underline {
    using Value = bool;
    static constexpr std::int32_t kind = RunProperty::Underline;
    static void apply(TCol& body, const TSelection& range, const Value& v) { body.setUnderline(range, v); }
};
} // namespace MLEFormat

// The range of every run (row) the range touches and the value each had.
template <class Format>
void collectFormat(UIMultiLineEdit& edit, const TSelection& range, std::vector<TSelection>& ranges,
                   std::vector<typename Format::Value>& values)
{
    ranges.clear();
    values.clear();
    // The branch not taken is not instantiated, so the property list is never asked for kind -1.
    if constexpr (Format::kind < 0) {
        edit.getRowAlignments(range, ranges, values);
    } else {
        RunPropertyList list;
        MLERunPairs runs;
        // Only the one property is requested. The values arrive in the list and the run ranges as
        // the second half of each pair; undo matches them by index, so both must come in the same
        // order.
        edit.collectRunProperties(list, Format::kind, range, runs);
        for (const auto& pair : runs)
            ranges.push_back(pair.second);
        const auto& found = list.template of<Format::kind>();
        // Copied out because the list is local and ends with this block.
        values.assign(found.begin(), found.end());
    }
}

// Holds the target range with its new value, and the old state as two parallel vectors. Making a
// range bold whose runs were bold, plain and bold saves true, false, true with three ranges; undo
// then makes three setter calls, redo a single one.
template <class Format>
class MLESetRangeCommand : public MLECommand {
public:
    using Value = typename Format::Value;
    MLESetRangeCommand(UIMultiLineEdit* edit, const TSelection& range, const Value& value)
        : MLECommand(edit), m_range(range), m_value(value)
    {
    }
    const std::vector<TSelection>& savedRanges() const { return m_savedRanges; }
    // Element i belongs to element i of the saved ranges.
    const std::vector<Value>& savedValues() const { return m_savedValues; }

protected:
    bool onExecute() override
    {
        m_savedRanges.clear();
        m_savedValues.clear();
        // Must come before the new value is applied, or the new value itself would be recorded as
        // the old one.
        collectFormat<Format>(*m_edit, m_range, m_savedRanges, m_savedValues);
        return onRedo();
    }
    bool onUndo() override
    {
        // Stops at the shorter vector, so neither is read past its end. With nothing recorded the
        // loop does nothing and undo still succeeds.
        for (std::size_t i = 0; i < m_savedRanges.size() && i < m_savedValues.size(); ++i) {
            // For the bool formats the vector is std::vector<bool>, whose element is a proxy; it
            // converts to a temporary bool that apply's const reference can bind to.
            Format::apply(m_edit->body(), m_savedRanges[i], m_savedValues[i]);
            m_edit->markChanged();
        }
        return true;
    }
    bool onRedo() override
    {
        // Records nothing: the values saved by the first execution remain the ones a later undo
        // needs. As apply returns nothing, the command always counts as done.
        Format::apply(m_edit->body(), m_range, m_value);
        m_edit->markChanged();
        return true;
    }

private:
    TSelection m_range;
    Value m_value;
    std::vector<TSelection> m_savedRanges;
    std::vector<Value> m_savedValues;
};

using MLESetBGColorCommand = MLESetRangeCommand<MLEFormat::BGColor>;
using MLESetBoldCommand = MLESetRangeCommand<MLEFormat::Bold>;
using MLESetFontDescCommand = MLESetRangeCommand<MLEFormat::FontDescriptor>;
using MLESetFontNameCommand = MLESetRangeCommand<MLEFormat::FontName>;
using MLESetFontStyleCommand = MLESetRangeCommand<MLEFormat::TextStyle>;
using MLESetHAlignCommand = MLESetRangeCommand<MLEFormat::HAlign>;
using MLESetItalicCommand = MLESetRangeCommand<MLEFormat::Italic>;
using MLESetLeadingCommand = MLESetRangeCommand<MLEFormat::Leading>;
using MLESetPtSizeCommand = MLESetRangeCommand<MLEFormat::PtSize>;
using MLESetReadOnlyCommand = MLESetRangeCommand<MLEFormat::ReadOnly>;
using MLESetStrikethruCommand = MLESetRangeCommand<MLEFormat::Strikethru>;
using MLESetTextColorCommand = MLESetRangeCommand<MLEFormat::TextColor>;
using MLESetUnderlineCommand = MLESetRangeCommand<MLEFormat::Underline>;

// The body's vertical alignment, and back.
class MLESetVAlignCommand : public MLECommand {
public:
    MLESetVAlignCommand(UIMultiLineEdit* edit, std::int32_t value) : MLECommand(edit), m_value(value) { }

protected:
    bool onExecute() override
    {
        // Read before the new value is set. Redo passes here again, after undo has put the old
        // value back: a body at 0 set to 2 saves 0, returns to 0, and redo saves 0 once more.
        m_previous = m_edit->body().getVAlign();
        m_edit->body().setVAlign(m_value);
        m_edit->markChanged();
        return true;
    }
    bool onUndo() override
    {
        m_edit->body().setVAlign(m_previous);
        m_edit->markChanged();
        return true;
    }
    bool onRedo() override { return onExecute(); }

private:
    std::int32_t m_value;
    std::int32_t m_previous = 0;
};

} // namespace TW
