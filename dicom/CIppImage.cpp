/*
 * Manages the lifetime of the pixel buffer: Alloc frees the old one first and sets the geometry
 * only once the memory exists, so a failed call leaves zero dimensions.
 */
#include "dicom/CIppImage.h"

#include <new>
#include <utility>

int CIppImage::Alloc(int width, int height, int channels, int precision, bool alignRows)
{
    Free();
    if (width < 1 || height < 1 || channels < 1 || channels > 4 || precision < 1 || precision > 16)
        return 1;
    const std::size_t bytesPerSample = precision <= 8 ? 1 : 2;
    std::size_t step = std::size_t(width) * channels * bytesPerSample;
    // Rounds up to a multiple of 4: 5 becomes 8.
    if (alignRows)
        step = (step + 3) & ~std::size_t(3);
    // Dividing avoids an overflow of step * height; the second test keeps step within m_step's
    // int.
    if (step > MaxBytes / std::size_t(height) || step > std::size_t(INT32_MAX))
        return 1;
    try
    {
        m_pixels.assign(step * std::size_t(height), 0);
    }
    catch (const std::bad_alloc&)
    {
        return 1;
    }
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_precision = precision;
    m_step = int(step);
    return 0;
}

void CIppImage::Free()
{
    // Swapping releases the memory, whereas clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(m_pixels);
    m_width = m_height = m_channels = m_precision = m_step = 0;
}

void CIppImage::Attach(std::vector<std::uint8_t>&& pixels, int step)
{
    m_pixels = std::move(pixels);
    m_step = step;
}
