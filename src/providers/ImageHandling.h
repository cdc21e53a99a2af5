// The image layer between screenshot providers and stored image files: raw pixel buffers, their conversion
// to an 8-bit RGB image, and the few operations the system needs (resize, blur, crop, JPEG).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace cimg_library {
template <typename T>
struct CImg;
}

namespace ImageHandling {

// The largest image a file may hold (a screenshot of a 16K display) and the largest file read.
constexpr uint64_t MaxPixels = 16384ull * 8192ull;
constexpr size_t MaxFileSize = size_t(4 * MaxPixels);

// A view on pixels owned by someone else. See the pixel format codes in ImageHandling.cpp.
struct ImageData {
    const unsigned char* data = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    int32_t stride = 0;
    int32_t pixelFormat = 0;
    bool bottomUp = false;
};

// Where glibc is the allocator, loading this layer makes every block of 1 MiB or more a mapping of its own (for
// the whole process), so that a picture's buffers leave nothing resident behind once freed.

// How the image operations use threads. One (the default, set when the library loads): a background agent takes
// one core for a screenshot. Library: the image library's own OpenMP teams of every core, whose threads spin while
// they wait (for comparison).
enum class Threads { One, Library };
void SetThreads(Threads threads);
Threads GetThreads();

// An 8-bit, three-channel (red, green, blue planes) image of depth 1.
struct CImgRaw;

class Image {
public:
    explicit Image(const ImageData& data);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    // Loads a PNG or JPEG file, the reader picked by the file name's extension. Damaged or truncated files,
    // other types and images larger than MaxPixels fail with the library's exception (and a log line).
    static Image load(const std::wstring& path);

    // Lanczos resize in place; a negative size is a percentage of the current one (-20 gives 20 %).
    void resize(int width, int height);
    // Deriche blur with sigma 10 and replicated borders.
    void blur();
    // Crops in place to the given rectangle; parts outside the image become black.
    void crop(int x, int y, int width, int height);
    Image cropped(int x, int y, int width, int height) const;
    // The image as a JPEG file's bytes at the given quality (0 to 100); the encoder's failure throws.
    std::string encodeJpeg(int quality) const;
    // Writes a JPEG at the given quality (0 to 100) as writeFile does; a failure throws std::system_error.
    void saveJpeg(const std::wstring& path, int quality) const;
    // Writes an image file's bytes through the file seam: missing folders created (their parents flushed), the
    // file replaced atomically and owner-only (without a lock file: one writer per image file), flushed with its
    // folder. The error; empty on success.
    static std::error_code writeFile(const std::wstring& path, const std::string& bytes);

    int width() const;
    int height() const;
    int stride() const { return width() * 3; }
    int pixelFormat() const { return 11; }
    const unsigned char* data() const;
    ImageData imageData() const;

private:
    Image();
    std::unique_ptr<CImgRaw> image_;
};

} // namespace ImageHandling
