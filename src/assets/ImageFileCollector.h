#pragma once
// Picks the image files (cached bitmaps, palettes, plain TIFFs) out of file lists,
// by the exact ending of their names.
#include "assets/IAssetDesc.h"

#include <set>
#include <string>

namespace TW {

class ImageFileCollector : public IAssetDescVisitor {
public:
    ImageFileCollector();

    // True when the name's last L characters (the whole name when shorter) are one
    // of the endings, for some ending length L, case included.
    bool matches(const TWString& name) const;
    // Keeps the matching references.
    void collect(const FileRefList& list);

    bool wantsAssetDescs() override { return true; }
    // Collects from every file list of the description.
    bool visitAssetDesc(IAssetDesc& desc) override;

    const std::set<FileRef>& collected() const { return m_collected; }
    void setContinue(bool on) { m_continue = on; }

private:
    std::set<std::string> m_endings;
    std::set<std::size_t> m_lengths;
    std::set<FileRef> m_collected;
    bool m_continue = true;
};

} // namespace TW
