#pragma once
// A book printed from a scene: the pages are the canvas nodes under a group
// (its first child is the cover art of the scene and is not printed), two to a
// landscape sheet by default, with frames, a fold line, a footer and staple marks.
#include "graphics/Print.h"

namespace TW {

class MGroup;

class IPrintTarnwickBook : public NUpPrintHandler {
public:
    // The group is borrowed: the caller keeps the scene alive while the job exists.
    explicit IPrintTarnwickBook(MGroup* pages, TWString name = TWString(getDocumentName()));

    static const char* getDocumentName() { return "Bix and Nod"; }

    std::int32_t getPageCount() override;
    std::int32_t mapPage(std::int32_t index) override;
    void getPageSize(std::int32_t page, std::int32_t& width, std::int32_t& height) override;
    std::int32_t drawPage(std::int32_t page, PrintDC& dc, std::int32_t x, std::int32_t y, std::int32_t w,
                          std::int32_t h, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) override;
    bool prepare(IMultipagePrint& job) override;
    void finish(IMultipagePrint& job) override;

    std::int32_t bindingOffset() const { return m_bindingOffset; }

private:
    MGroup* m_pages;
    std::int32_t m_bindingOffset = 0;
    PrintRect m_savedMargins;
    bool m_marginsSaved = false;
};

} // namespace TW
