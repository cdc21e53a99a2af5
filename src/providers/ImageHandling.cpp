#include "providers/ImageHandling.h"

#include "core/Log.h"
#include "core/StringUtil.h"

#include <boost/filesystem.hpp>
#include <lodepng.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace cimg_library {
template <typename T>
struct CImg;
}
namespace ImageHandling {
template <class Image>
bool loadPngPlugin(Image&, const char*)
{
    return false;
}
bool loadPngPlugin(cimg_library::CImg<unsigned char>& image, const char* filename);
} // namespace ImageHandling

// PNG files go through lodepng before the library's own readers.
#define cimg_load_plugin(filename)                                                                            \
    if (!cimg::strcasecmp(cimg::split_filename(filename), "png") && ::ImageHandling::loadPngPlugin(*this, filename)) \
        return *this;
#define cimg_display 0
#define cimg_use_jpeg
#define cimg_use_openmp 1
#define cimg_verbosity 0
#include <CImg.h>

namespace ImageHandling {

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

bool loadPng(CImgRaw& image, const char* filename)
{
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    if (lodepng::decode(pixels, width, height, filename, LCT_RGB, 8) != 0) return false;
    ImageData data;
    data.data = pixels.data();
    data.width = static_cast<uint16_t>(width);
    data.height = static_cast<uint16_t>(height);
    data.stride = static_cast<int32_t>(width * 3);
    data.pixelFormat = 0;
    CImgRaw::fromImageData(data).move_to(image);
    return true;
}

bool loadPngPlugin(cimg_library::CImg<unsigned char>& image, const char* filename)
{
    return loadPng(static_cast<CImgRaw&>(image), filename);
}

Image::Image() : image_(std::make_unique<CImgRaw>()) {}
Image::Image(const ImageData& data) : image_(std::make_unique<CImgRaw>(CImgRaw::fromImageData(data))) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

Image Image::load(const std::wstring& path)
{
    Image image;
    image.image_->load(StringUtil::WideToUtf8(path.c_str()).c_str());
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

void Image::saveJpeg(const std::wstring& path, int quality) const
{
    boost::filesystem::path file(path);
    if (file.has_parent_path()) boost::filesystem::create_directories(file.parent_path());
    image_->save_jpeg(file.string().c_str(), static_cast<unsigned>(quality));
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
