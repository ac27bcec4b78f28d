// Reads arbitrary bytes as a stored text body (a defaults row, then rows of text
// and graphic runs). The first byte's low seven bits pick the file's format
// version: 0 one from before the legacy upgrade, 1 one before run kinds were
// stored, any other the current one; its top bit an aligned body (aligned rows,
// then the vertical alignment), which is also wrapped, hit, and given a line
// break. Bad input may only end in IException; a body that is read answers its
// text, its positions and writes itself again.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol.h"
#include "richtext/TCol2.h"
#include "richtext/TText.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool aligned = (data[0] & 0x80) != 0;
    const std::uint8_t kind = data[0] & 0x7F;
    const std::uint32_t version = kind == 0 ? 0x30001u : kind == 1 ? 0x80009u : RecordFormat::Current;
    RunRecordFile file(version);
    FontDesc bold = TText().getFontDescriptor();
    bold.flags = 1;
    file.addFont(FontDesc());
    file.addFont(TText().getFontDescriptor());
    file.addFont(bold);
    file.addStyle(FontStyle());
    MemStorage in(std::string(reinterpret_cast<const char*>(data + 1), size - 1), false);
    std::unique_ptr<TCol> read;
    if (aligned)
        read = std::make_unique<TCol2>();
    else
        read = std::make_unique<TCol>();
    TCol& body = *read;
    try {
        body.Read(file, in);
    } catch (const IException&) {
        return 0;
    }
    if (aligned) {
        // Wrapped at a width the input picks, from 1 up.
        const float width = float(1 + size % 300);
        const TLayoutParams area{0, 0, width, 1000};
        body.setBounds(FRect{0, 0, width, 1000});
        body.measure(area);
        TCursor hit;
        body.hitTest(TCursor(0), FloatPoint{width / 2, 25}, hit, false);
        FRect caret;
        std::int32_t lineHeight = 0;
        body.charRect(TCursor(0), hit, caret, lineHeight);
        body.insertLineBreak(TCursor(body.length() / 2));
        body.measure(area);
    }
    TWWString text;
    body.getTextWithBreaks(text, true);
    const std::int32_t length = body.length();
    for (std::int32_t p = 0; p <= length + 1 && p < 4096; ++p)
        (void)body.rowIndexOf(TCursor(p), nullptr);
    body.getRangeText(text, TSelection(length / 3, length));
    body.registerFontAndStyle(file);
    MemStorage out;
    body.Write(file, out);
    return 0;
}
