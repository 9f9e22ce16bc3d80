#pragma once
// The image buffer the codecs fill and the JPEG 2000 encoder reads: width x height pixels of 1 to 4 interleaved
// channels, 8-bit samples for a precision up to 8 and 16-bit host-order samples above, rows of Step() bytes.
// The colour, sampling and sample-format codes describe what the pixels mean.
//
//   CIppImage image;
//   if (image.Alloc(512, 512, 1, 12) != 0) ...        // 16-bit samples, 12 significant bits
//   std::uint16_t* row = image.Row16(y);

#include <cstddef>
#include <cstdint>
#include <vector>

// The size a decoder must find in a frame before it allocates anything; 0 accepts any.
struct FrameGeometry
{
    int width = 0;
    int height = 0;
};

class CIppImage
{
public:
    enum Color
    {
        ColorUnknown = 0,
        ColorGray = 1,
        ColorRGB = 3,
        ColorYCbCr = 10
    };
    enum Sampling
    {
        Sampling444 = 0,
        Sampling422 = 1,
        SamplingPalette = 4
    };
    enum Format
    {
        FormatUnsigned = 0,
        FormatSigned = 3
    };

    // Largest buffer Alloc hands out; a frame description asking for more is broken, not big.
    static constexpr std::size_t MaxBytes = std::size_t(1) << 32;

    // Allocates zeroed pixels; returns 0, or non-zero when the size is invalid or memory is short (the image is
    // then empty). Rows are rounded up to a multiple of 4 bytes when alignRows is set.
    int Alloc(int width, int height, int channels, int precision, bool alignRows = false);
    void Free();

    // Replaces the pixels by a buffer of the same geometry (rows of step bytes) that the image then owns.
    void Attach(std::vector<std::uint8_t>&& pixels, int step);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int NChannels() const { return m_channels; }
    int Precision() const { return m_precision; }
    int BytesPerSample() const { return m_precision <= 8 ? 1 : 2; }
    int Step() const { return m_step; }
    bool Empty() const { return m_pixels.empty(); }
    std::size_t SizeBytes() const { return m_pixels.size(); }
    // Bytes of one row that hold pixels (Step() may add alignment).
    std::size_t RowBytes() const { return std::size_t(m_width) * m_channels * BytesPerSample(); }

    std::uint8_t* DataPtr() { return m_pixels.data(); }
    const std::uint8_t* DataPtr() const { return m_pixels.data(); }
    std::uint8_t* Row8(int y) { return m_pixels.data() + std::size_t(y) * m_step; }
    const std::uint8_t* Row8(int y) const { return m_pixels.data() + std::size_t(y) * m_step; }
    std::uint16_t* Row16(int y) { return reinterpret_cast<std::uint16_t*>(Row8(y)); }
    const std::uint16_t* Row16(int y) const { return reinterpret_cast<const std::uint16_t*>(Row8(y)); }

    int ColorCode() const { return m_color; }
    void SetColor(int color) { m_color = color; }
    int SamplingCode() const { return m_sampling; }
    void SetSampling(int sampling) { m_sampling = sampling; }
    int FormatCode() const { return m_format; }
    void SetFormat(int format) { m_format = format; }
    bool IsSigned() const { return m_format == FormatSigned; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_channels = 0;
    int m_precision = 0;
    int m_step = 0;
    int m_color = ColorUnknown;
    int m_sampling = Sampling444;
    int m_format = FormatUnsigned;
    std::vector<std::uint8_t> m_pixels;
};
