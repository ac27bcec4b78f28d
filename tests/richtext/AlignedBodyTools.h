#pragma once
// What the aligned body's tests share: a body made of styled pieces (text, bold
// text, tabs, line ends) and its rows written out as text.
#include "foundation/UString.h"
#include "richtext/TCol2.h"
#include "richtext/TGraphic.h"
#include "richtext/TText.h"

#include <memory>
#include <string>
#include <vector>

namespace RichTextTest {

using namespace TW;

struct AlignedPiece {
    std::u16string text;
    bool bold = false;
    bool newline = false;
    bool tab = false;
};

inline AlignedPiece boldPiece(std::u16string text)
{
    return AlignedPiece{std::move(text), true};
}

inline AlignedPiece lineEnd(std::u16string text)
{
    return AlignedPiece{std::move(text), false, true};
}

inline AlignedPiece tabPiece()
{
    return AlignedPiece{u"", false, false, true};
}

// The area a body of this width is laid out in (its own bounds).
inline TLayoutParams alignedArea(float width)
{
    return TLayoutParams{0, 0, width, 1000};
}

// The pieces as runs (one run each, rows split at the line ends), wrapped at the width.
inline std::unique_ptr<TCol2> alignedBodyOf(const std::vector<AlignedPiece>& pieces, float width)
{
    auto body = std::make_unique<TCol2>();
    for (const AlignedPiece& piece : pieces) {
        std::unique_ptr<TRun> run;
        if (piece.tab)
            run = std::make_unique<TTab>(TText2().getFontDescriptor(), TText2().getTextStyle());
        else
            run = std::make_unique<TText2>(TWWString(piece.text));
        run->setBold(piece.bold);
        run->setNewline(piece.newline);
        body->appendRun(std::move(run));
    }
    body->splitRowsAtBreaks();
    body->setBounds(FRect{0, 0, width, 1000});
    body->measure(alignedArea(width));
    return body;
}

// Each row's text ("\t" a tab), "|" where it ends its line, "<N" for an alignment other than 0.
inline std::vector<std::string> alignedRowsOf(const TCol& body)
{
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < body.rowCount(); ++i) {
        const TRow& row = *body.rowAtOrNull(i);
        TWWString text;
        row.getText(text);
        TWString narrow;
        UString::NarrowString(narrow, text);
        const TRun* last = row.getRunAt(-1);
        out.push_back(std::string(narrow.c_str()) + (last && last->hasNewline() ? "|" : "") +
                      (row.horizontalAlignment() ? "<" + std::to_string(row.horizontalAlignment()) : ""));
    }
    return out;
}

inline std::string textWithBreaks(const TCol& body)
{
    TWWString text;
    body.getTextWithBreaks(text, false);
    TWString narrow;
    UString::NarrowString(narrow, text);
    return narrow.c_str();
}

} // namespace RichTextTest
