#include "providers/ImageHandling.h"

#include "core/FileIO.h"
#include "core/Log.h"
#include "core/StringUtil.h"

#include <boost/filesystem.hpp>
#include <lodepng.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <codecvt>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// Files are read by our own readers (PNG through lodepng, JPEG through TurboJPEG), which bound the image's
// size before decoding; the library's own loaders, which run outside programs on files they cannot read
// themselves, are never used, and its outside programs are switched off besides.
#define cimg_no_system_calls
#define cimg_display 0
#define cimg_use_jpeg
#ifdef _OPENMP
#define cimg_use_openmp 1
#endif
#define cimg_verbosity 0
#include <CImg.h>
#include <turbojpeg.h>

namespace ImageHandling {

void SetThreads(Threads threads) { cimg_library::cimg::openmp_mode(threads == Threads::One ? 0u : 2u); }

Threads GetThreads() { return cimg_library::cimg::openmp_mode() == 0 ? Threads::One : Threads::Library; }

namespace {
// The program's own choice, before any image is touched.
[[maybe_unused]] const bool oneThreadByDefault = (SetThreads(Threads::One), true);

#ifdef __GLIBC__
// A picture's buffers (a 1080p screen's planes take 6 MB, the resize's working planes more) are mappings of their
// own, returned to the system when freed. Left to itself the allocator raises its mapping threshold past the first
// such buffer freed, and the later ones stay at the top of their thread's arena, resident, after the shot.
constexpr int kOwnMappingBytes = 1 << 20;
[[maybe_unused]] const bool buffersReturnedWhenFreed = mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1;
#endif
} // namespace

struct CImgRaw : cimg_library::CImg<unsigned char> {
    using cimg_library::CImg<unsigned char>::CImg;
    CImgRaw() = default;
    CImgRaw(cimg_library::CImg<unsigned char>&& other) { other.move_to(*this); }

    static CImgRaw fromImageData(const ImageData& source);
};

namespace {
struct Layout {
    int bytesPerPixel;
    int red, green, blue;
};

// Byte offsets of red, green and blue within one pixel, by pixel format code.
bool layoutOf(int32_t format, Layout& layout)
{
    switch (format) {
    case 0: layout = {3, 0, 1, 2}; return true; // RGB (decoded PNG)
    case 1: layout = {3, 2, 1, 0}; return true; // BGR (24-bit DIB)
    case 3: layout = {4, 2, 1, 0}; return true; // BGRx
    case 4: layout = {4, 3, 2, 1}; return true; // xBGR
    case 5: layout = {4, 1, 2, 3}; return true; // xRGB
    default: return false;
    }
}
} // namespace

CImgRaw CImgRaw::fromImageData(const ImageData& source)
{
    const unsigned width = source.width, height = source.height;
    if (source.pixelFormat == 11) {
        CImgRaw image(width, height, 1, 3);
        std::memcpy(image.data(), source.data, size_t(width) * height * 3);
        return image;
    }
    Layout layout;
    if (!layoutOf(source.pixelFormat, layout)) {
        LOG_ERROR("Unknown pixel format:" << source.pixelFormat);
        throw std::runtime_error("pixelFormat not implemented yet");
    }
    CImgRaw image(width, height, 1, 3);
    const size_t plane = size_t(width) * height;
    unsigned char* red = image.data();
    unsigned char* green = red + plane;
    unsigned char* blue = green + plane;
    long row = source.bottomUp ? long(height) - 1 : 0;
    const long step = source.bottomUp ? -1 : 1;
    for (unsigned y = 0; y < height; ++y, row += step) {
        const unsigned char* pixel = source.data + ptrdiff_t(source.stride) * row;
        const size_t offset = size_t(y) * width;
        for (unsigned x = 0; x < width; ++x, pixel += layout.bytesPerPixel) {
            red[offset + x] = pixel[layout.red];
            green[offset + x] = pixel[layout.green];
            blue[offset + x] = pixel[layout.blue];
        }
    }
    return image;
}

namespace {

using cimg_library::CImgIOException;

// The whole file, refused when it is larger than any image accepted could be.
std::vector<unsigned char> readImageFile(const char* filename)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(cimg_library::cimg::fopen(filename, "rb"), &std::fclose);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> chunk(1 << 16);
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        if (bytes.size() + n > MaxFileSize) {
            LOG_ERROR("Image file larger than " << MaxFileSize << " bytes: " << filename);
            throw CImgIOException("Image file '%s' is too large", filename);
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + ptrdiff_t(n));
    }
    return bytes;
}

// Refuses a size the image layer cannot hold (16-bit sides) or a screenshot cannot have.
void checkDimensions(uint64_t width, uint64_t height, const char* filename)
{
    if (width > 0xFFFF || height > 0xFFFF || width * height > MaxPixels) {
        LOG_ERROR("Image declares " << width << "x" << height << " pixels, more than accepted: " << filename);
        throw CImgIOException("Image file '%s' declares %llux%llu pixels", filename,
                              static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    }
}

bool isJpegName(const char* extension)
{
    for (const char* name : {"jpg", "jpeg", "jpe", "jfif"})
        if (!cimg_library::cimg::strcasecmp(extension, name)) return true;
    return false;
}

// Decodes a JPEG; a damaged or truncated one (libjpeg only warns about those) is an error.
void loadJpeg(CImgRaw& image, const char* filename)
{
    const auto bytes = readImageFile(filename);
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
    if (!decoder) throw CImgIOException("Unable to start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto fail = [&](const char* step) {
        const char* reason = tjGetErrorStr2(decoder.get());
        LOG_ERROR("Unable to " << step << " JPEG file " << filename << ": " << reason);
        throw CImgIOException("Unable to %s JPEG file '%s': %s", step, filename, reason);
    };
    if (tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        fail("read");
    checkDimensions(uint64_t(width), uint64_t(height), filename);
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 3);
    if (tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), pixels.data(), width,
                      width * 3, height, TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        fail("decode");
    ImageData data{pixels.data(), uint16_t(width), uint16_t(height), width * 3, 0, false};
    CImgRaw::fromImageData(data).move_to(image);
}

} // namespace

bool loadPng(CImgRaw& image, const char* filename)
{
    const auto bytes = readImageFile(filename);
    unsigned width = 0, height = 0;
    lodepng::State state;
    if (unsigned error = lodepng_inspect(&width, &height, &state, bytes.data(), bytes.size())) {
        LOG_ERROR("Unable to read PNG file " << filename << ": " << lodepng_error_text(error));
        return false;
    }
    checkDimensions(width, height, filename);
    std::vector<unsigned char> pixels;
    if (unsigned error = lodepng::decode(pixels, width, height, bytes.data(), bytes.size(), LCT_RGB, 8)) {
        LOG_ERROR("Unable to decode PNG file " << filename << ": " << lodepng_error_text(error));
        return false;
    }
    ImageData data;
    data.data = pixels.data();
    data.width = static_cast<uint16_t>(width);
    data.height = static_cast<uint16_t>(height);
    data.stride = static_cast<int32_t>(width * 3);
    data.pixelFormat = 0;
    CImgRaw::fromImageData(data).move_to(image);
    return true;
}

Image::Image() : image_(std::make_unique<CImgRaw>()) {}
Image::Image(const ImageData& data) : image_(std::make_unique<CImgRaw>(CImgRaw::fromImageData(data))) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

Image Image::load(const std::wstring& path)
{
    Image image;
    const std::string name = StringUtil::WideToUtf8(path.c_str());
    const char* extension = cimg_library::cimg::split_filename(name.c_str());
    if (!cimg_library::cimg::strcasecmp(extension, "png")) {
        if (!loadPng(*image.image_, name.c_str())) throw CImgIOException("Unable to load PNG file '%s'", name.c_str());
    } else if (isJpegName(extension)) {
        loadJpeg(*image.image_, name.c_str());
    } else {
        LOG_ERROR("Unsupported image type: " << name);
        throw CImgIOException("Unsupported image type of file '%s'", name.c_str());
    }
    return image;
}

void Image::resize(int width, int height) { image_->resize(width, height, -100, -100, 6, 0, 0, 0, 0, 0); }

void Image::blur() { image_->blur(10.0f, 1u, false); }

void Image::crop(int x, int y, int width, int height) { image_->crop(x, y, x + width - 1, y + height - 1, 0); }

Image Image::cropped(int x, int y, int width, int height) const
{
    Image copy;
    *copy.image_ = CImgRaw(image_->get_crop(x, y, x + width - 1, y + height - 1, 0));
    return copy;
}

std::string Image::encodeJpeg(int quality) const
{
    const int w = width(), h = height();
    const size_t plane = size_t(w) * size_t(h);
    const unsigned char* red = image_->data();
    std::vector<unsigned char> pixels(plane * 3);
    for (size_t i = 0; i < plane; ++i) {
        pixels[3 * i] = red[i];
        pixels[3 * i + 1] = red[plane + i];
        pixels[3 * i + 2] = red[2 * plane + i];
    }
    std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    if (!encoder) throw std::runtime_error("Unable to start the JPEG encoder");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder.get(), pixels.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) != 0) {
        const std::string reason = tjGetErrorStr2(encoder.get());
        tjFree(jpeg);
        throw std::runtime_error("Unable to encode a JPEG: " + reason);
    }
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return bytes;
}

void Image::saveJpeg(const std::wstring& path, int quality) const
{
    if (const std::error_code error = writeFile(path, encodeJpeg(quality)))
        throw std::system_error(error, "Unable to write " + StringUtil::WideToUtf8(path.c_str()));
}

std::error_code Image::writeFile(const std::wstring& path, const std::string& bytes)
{
    // The wide name itself on Windows, its UTF-8 bytes elsewhere, whatever the process locale.
    static const std::codecvt_utf8<wchar_t> utf8;
    const boost::filesystem::path file(path, utf8);
    std::error_code error;
    if (file.has_parent_path()) error = Kestrion::File::CreateOwnerOnlyFolder(file.parent_path());
    if (!error) error = Kestrion::File::ReplaceAtomically(file, bytes, {0600, false});
    return error;
}

int Image::width() const { return image_->width(); }
int Image::height() const { return image_->height(); }
const unsigned char* Image::data() const { return image_->data(); }

ImageData Image::imageData() const
{
    ImageData data;
    data.data = image_->data();
    data.width = static_cast<uint16_t>(width());
    data.height = static_cast<uint16_t>(height());
    data.stride = stride();
    data.pixelFormat = 11;
    data.bottomUp = false;
    return data;
}

} // namespace ImageHandling
