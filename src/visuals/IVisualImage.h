#pragma once
// The image visual: one cached image file, optionally through a palette file,
// inside a rectangle. It can be mirrored, stretched or shown at its own size per
// axis, and warped: its four corners move freely about a pivot, and it is then
// drawn as a textured quadrilateral instead of being copied by the blitter. The
// warp is kept normalised (its bounds are the unit square centred on 0) and is
// fitted to "Rect" whenever it is used.
#include "assets/FileRef.h"
#include "graphics/TWImage.h"
#include "visuals/AVisual.h"
#include "visuals/ImageEnvelope.h"

#include <cstdint>

namespace TW {

namespace VisualFlag {
inline constexpr std::uint16_t MirrorHorizontal = 0x4000;
inline constexpr std::uint16_t MirrorVertical = 0x2000;
inline constexpr std::uint16_t FlipAxis = 0x0800;
// Set only while the node is written: the stored flags tell that warp data follows.
inline constexpr std::uint16_t WarpStored = 0x0080;
} // namespace VisualFlag

// File versions at which the stored image visual changed.
namespace ImageFormat {
inline constexpr std::uint32_t PaletteFile = 0x90010; // from here: the palette file reference
inline constexpr std::uint32_t PivotAtOrigin = 0x90018; // up to here: a stored warp is about (0, 0)
inline constexpr std::uint32_t PivotStored = 0x90022; // from here: the pivot precedes the warp
} // namespace ImageFormat

class IVisualImage : public AVisualRect {
public:
    explicit IVisualImage(const char* name = nullptr);
    IVisualImage(const IVisualImage& other);
    ~IVisualImage() override;

    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    bool LoadDependency() override;
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    bool HitTest(const HitPoint& point, HitTestResult& result) override;
    bool Draw(DrawContext& context) override;
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override;
    void registerStrings(INodeRecordFile& file) override;
    bool Validate() override;
    const ISceneGNodeClassDescription* GetClassDescription() const override;
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;

    // MSizeMove: the pivot moves with the location; a negative size is only announced.
    void setLocation(const FloatPoint& point, bool force) override;
    void setDims(float width, float height, bool force) override;
    void setRect(const FRect& rect, bool force) override;

    // The rectangle flipped by the flipping flags (none with "FlipAxis").
    void finalizeLocalRect(const UpdateFrame& frame) override;
    // Chooses warped drawing and lays out the device envelope or the drawn rectangle.
    void computeWorldRect(const AffineTransform2D& transform) override;

    // The image file; a different one drops the image held.
    const FileRef& imageFile() const { return m_imageFile; }
    void setImageFile(const FileRef& file);
    const FileRef& paletteFile() const { return m_paletteFile; }
    void setPaletteFile(const FileRef& file);

    // Nothing when it is the image held. An image with pixels takes an empty
    // "Rect" (centred on (0, 0)) or, per axis with size operation 0, its size.
    void setImage(CountedPointer<TWImage> image);
    TWImage* image() const { return m_image.get(); }

    // The envelope fitted to "Rect", relative to the pivot, with its texture
    // coordinates; and the pivot.
    void getWarpEnvelope(ImageEnvelope& envelope, FloatPoint& pivot) const;
    // Corners relative to the pivot; "Rect" becomes their bounds.
    void setWarpEnvelope(const ImageEnvelope& envelope);
    void resetWarp(bool keepSize);
    void computeTexCoords(ImageEnvelope& envelope) const;
    const FloatPoint& pivot() const { return m_pivot; }
    void setPivot(const FloatPoint& pivot) { m_pivot = pivot; }
    const ImageEnvelope& envelope() const { return m_envelope; }
    const ImageEnvelope& deviceEnvelope() const { return m_deviceEnvelope; }
    bool drawWarped() const { return m_drawWarped; }

    // Corner indexes 0 to 3; any other changes nothing (false).
    bool getWarpPoint(std::int32_t index, float& x, float& y, float& z, float& u, float& v) const;
    bool warpPoint(std::int32_t index, float x, float y, float z);
    bool warpPointTexture(std::int32_t index, float x, float y, float z, float u, float v);

    std::int32_t getFlippingFlags() const;
    void setFlippingFlags(std::int32_t flags);
    bool flipAxis() const { return hasVisualFlag(VisualFlag::FlipAxis); }
    void setFlipAxis(bool on);

private:
    // True when the envelope and pivot are the plain rectangle.
    bool isWarped() const;
    void releaseImage();
    void readWarpRecord(Storage& storage);

    CountedPointer<TWImage> m_image;
    FileRef m_imageFile{TWString(), 1};
    FileRef m_paletteFile{TWString(), 1};
    FloatPoint m_pivot{0.0f, 0.0f};
    ImageEnvelope m_envelope;
    ImageEnvelope m_deviceEnvelope;
    bool m_drawWarped = false;
    // The world transform of the last bounds pass, for hit tests.
    AffineTransform2D m_transform;
};

ISceneGNode* makeVisualImage();

} // namespace TW
