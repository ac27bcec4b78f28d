// Reads arbitrary bytes as a stored text body (a defaults row, then rows of text
// and graphic runs). The first byte picks the file's format version: 0 one from
// before the legacy upgrade, 1 one before run kinds were stored, any other the
// current one. Bad input may only end in IException; a body that is read answers
// its text, its positions and writes itself again.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol.h"
#include "richtext/TText.h"

#include <cstdint>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint32_t version = data[0] == 0 ? 0x30001u : data[0] == 1 ? 0x80009u : RecordFormat::Current;
    RunRecordFile file(version);
    FontDesc bold = TText().getFontDescriptor();
    bold.flags = 1;
    file.addFont(FontDesc());
    file.addFont(TText().getFontDescriptor());
    file.addFont(bold);
    file.addStyle(FontStyle());
    MemStorage in(std::string(reinterpret_cast<const char*>(data + 1), size - 1), false);
    TCol body;
    try {
        body.Read(file, in);
    } catch (const IException&) {
        return 0;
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
