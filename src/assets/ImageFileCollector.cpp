/*
 * Gathers image files from the file lists of the descriptions a walk visits, testing each name
 * against a fixed set of endings; a set keeps each distinct reference once.
 */
#include "assets/ImageFileCollector.h"

namespace TW {

ImageFileCollector::ImageFileCollector()
    : m_endings{".tif.cmp", ".pal",     ".png.cmp", ".TIF.cmp", ".gif.cmp",  ".bmp.cmp",
                ".jpg.cmp", ".PNG.cmp", ".JPG.cmp", ".psd.cmp", ".tif",      ".tiff.cmp",
                ".PSD.cmp", ".TIFF.cmp", ".TIF",    ".BMP.cmp", ".GIF.cmp"}
{
    // Precomputes the distinct ending lengths, here 4, 8 and 9, so matches cuts at most three
    // tails per name: "a.tif.cmp" fails with ".cmp", then hits with ".tif.cmp".
    for (const std::string& ending : m_endings)
        m_lengths.insert(ending.size());
}

bool ImageFileCollector::matches(const TWString& name) const
{
    for (std::size_t length : m_lengths) {
        const std::string_view tail =
            name.size() <= length ? std::string_view(name) : std::string_view(name).substr(name.size() - length);
        if (m_endings.count(std::string(tail)) != 0)
            return true;
    }
    return false;
}

void ImageFileCollector::collect(const FileRefList& list)
{
    for (const FileRef& ref : list)
        if (matches(ref.name))
            m_collected.insert(ref);
}

bool ImageFileCollector::visitAssetDesc(IAssetDesc& desc)
{
    for (const auto& entry : desc.files())
        collect(entry.second);
    return m_continue;
}

} // namespace TW
