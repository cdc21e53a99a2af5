#include "providers/ImageHandling.h"
#include "providers/ImageRecompress.h"

#include "common/LogCapture.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

using ImageHandling::Image;
using ImageHandling::ImageData;
namespace fs = boost::filesystem;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb pixel(const Image& image, int x, int y)
{
    const size_t plane = size_t(image.width()) * image.height();
    const unsigned char* p = image.data() + size_t(y) * image.width() + x;
    return {p[0], p[plane], p[2 * plane]};
}

struct FormatCase {
    const char* name;
    int format;
    std::vector<uint8_t> bytes; // one 1x1 pixel
    Rgb expected;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class PixelFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormatTest, TakesChannelsFromTheFormatOffsets)
{
    const auto& c = GetParam();
    ImageData data;
    data.data = c.bytes.data();
    data.width = 1;
    data.height = 1;
    data.stride = static_cast<int32_t>(c.bytes.size());
    data.pixelFormat = c.format;
    Image image(data);
    EXPECT_EQ(pixel(image, 0, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelFormatTest,
                         ::testing::Values(FormatCase{"Rgb", 0, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
                                           FormatCase{"Bgr", 1, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
                                           FormatCase{"Bgrx", 3, {0x11, 0x22, 0x33, 0x44}, {0x33, 0x22, 0x11}},
                                           FormatCase{"xBgr", 4, {0x00, 0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
                                           FormatCase{"xRgb", 5, {0x00, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
                                           FormatCase{"Planar", 11, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageHandling, UnknownFormatsThrow)
{
    uint8_t bytes[4] = {};
    for (int format : {2, 7, -1}) {
        ImageData data{bytes, 1, 1, 4, format, false};
        try {
            Image image(data);
            FAIL() << "format " << format;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "pixelFormat not implemented yet");
        }
    }
}

TEST(ImageHandling, BottomUpRowsAndStridePadding)
{
    // 2x2, format 1 (BGR), bottom-up, stride 8: image row 0 is the second buffer row.
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    ImageData data{bytes.data(), 2, 2, 8, 1, true};
    Image image(data);
    EXPECT_EQ(pixel(image, 0, 0), (Rgb{10, 9, 8}));
    EXPECT_EQ(pixel(image, 1, 0), (Rgb{13, 12, 11}));
    EXPECT_EQ(pixel(image, 0, 1), (Rgb{2, 1, 0}));

    // The same bytes as format 0, top-down, stride 6.
    ImageData topDown{bytes.data(), 2, 2, 6, 0, false};
    Image rgb(topDown);
    EXPECT_EQ(pixel(rgb, 0, 0), (Rgb{0, 1, 2}));
    EXPECT_EQ(pixel(rgb, 0, 1), (Rgb{6, 7, 8}));

    auto view = rgb.imageData();
    EXPECT_EQ(view.pixelFormat, 11);
    EXPECT_EQ(view.stride, 6);
    EXPECT_FALSE(view.bottomUp);
}

Image solid(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 3);
    for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = r, bytes[i + 1] = g, bytes[i + 2] = b;
    ImageData data{bytes.data(), uint16_t(width), uint16_t(height), width * 3, 0, false};
    return Image(data);
}

TEST(ImageHandling, ResizeCropAndBlur)
{
    auto image = solid(1000, 500, 200, 100, 50);
    image.resize(-20, -20);
    EXPECT_EQ(image.width(), 200);
    EXPECT_EQ(image.height(), 100);
    image.resize(50, 40);
    EXPECT_EQ(image.width(), 50);
    EXPECT_EQ(image.height(), 40);

    auto part = image.cropped(40, 30, 20, 20); // half outside: black
    EXPECT_EQ(part.width(), 20);
    EXPECT_EQ(pixel(part, 0, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(pixel(part, 19, 19), (Rgb{0, 0, 0}));
    EXPECT_EQ(image.width(), 50); // source unchanged
    image.crop(0, 0, 10, 5);
    EXPECT_EQ(image.width(), 10);
    EXPECT_EQ(image.height(), 5);

    // A blur of a sharp edge softens it; a uniform image stays uniform (replicated borders).
    auto edge = solid(64, 8, 0, 0, 0);
    auto white = solid(32, 8, 255, 255, 255);
    std::vector<uint8_t> bytes(64 * 8 * 3, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 32; x < 64; ++x)
            for (int c = 0; c < 3; ++c) bytes[(y * 64 + x) * 3 + c] = 255;
    Image sharp(ImageData{bytes.data(), 64, 8, 64 * 3, 0, false});
    sharp.blur();
    EXPECT_GT(pixel(sharp, 31, 4).r, 60);
    EXPECT_LT(pixel(sharp, 32, 4).r, 195);
    white.blur();
    EXPECT_NEAR(pixel(white, 0, 0).r, 255, 1);
}

// The number of threads of this process.
size_t processThreads()
{
    size_t count = 0;
    for (fs::directory_iterator it("/proc/self/task"), end; it != end; ++it) ++count;
    return count;
}

// A screenshot's work (convert, resize, blur, thumbnail) on a 1080p frame starts no thread team: it runs on the
// calling thread alone unless the program asks for the library's teams.
TEST(ImageHandling, AScreenshotsWorkRunsOnTheCallingThreadByDefault)
{
    EXPECT_EQ(ImageHandling::GetThreads(), ImageHandling::Threads::One);
    std::vector<unsigned char> pixels(size_t(1920) * 1080 * 3, 128);
    for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<unsigned char>(i);
    const size_t before = processThreads();
    Image image(ImageData{pixels.data(), 1920, 1080, 1920 * 3, 0, false});
    image.resize(1280, 720);
    image.blur();
    image.resize(-20, -20);
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(processThreads(), before);
}

TEST(ImageHandling, JpegAndPngRoundTripsThroughFiles)
{
    testing_support::TempDir dir;
    auto image = solid(64, 48, 250, 10, 10);
    auto jpeg = dir / "deep/er/shot.jpg"; // folders created
    image.saveJpeg(jpeg.wstring(), 90);
    auto loaded = Image::load(jpeg.wstring());
    EXPECT_EQ(loaded.width(), 64);
    EXPECT_EQ(loaded.height(), 48);
    auto p = pixel(loaded, 10, 10);
    EXPECT_NEAR(p.r, 250, 8);
    EXPECT_NEAR(p.g, 10, 8);

    // A PNG (grey + alpha) decoded by lodepng as RGB.
    std::vector<uint8_t> ga = {128, 255, 64, 255};
    auto png = dir / "grey.PNG";
    ASSERT_EQ(lodepng::encode(png.string(), ga, 2, 1, LCT_GREY_ALPHA, 8), 0u);
    auto grey = Image::load(png.wstring());
    EXPECT_EQ(grey.width(), 2);
    EXPECT_EQ(pixel(grey, 0, 0), (Rgb{128, 128, 128}));
    EXPECT_EQ(pixel(grey, 1, 0), (Rgb{64, 64, 64}));
}

// Programs the image library used to run on files it could not read itself, put first on PATH: each leaves
// a mark when run.
class ImageFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "bin");
        for (const char* program : {"convert", "gm", "gs", "dcraw", "which"}) {
            auto file = dir / "bin" / program;
            testing_support::writeFile(file, "#!/bin/sh\ntouch '" + (dir / "ran").string() + "'\n");
            fs::permissions(file, fs::owner_all);
        }
        path.emplace("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    }
    void TearDown() override { EXPECT_FALSE(fs::exists(dir / "ran")) << "an outside program ran"; }

    std::string bytesOf(const Image& image, const char* name)
    {
        auto file = dir / name;
        image.saveJpeg(file.wstring(), 90);
        return testing_support::readFile(file);
    }
    // Loading fails with an exception and the log line.
    void expectRefused(const char* name, const std::string& content, const std::string& message)
    {
        auto file = dir / name;
        testing_support::writeFile(file, content);
        testing_support::LogCapture::clear();
        EXPECT_THROW(Image::load(file.wstring()), std::exception) << name;
        EXPECT_EQ(testing_support::LogCapture::countContaining(message), 1) << name << ": " << message;
    }

    testing_support::LogCapture log;
    testing_support::TempDir dir;
    std::optional<testing_support::ScopedEnv> path;
};

TEST_F(ImageFilesTest, RefusedPngAndOtherTypesAreErrorsAndRunNoProgram)
{
    expectRefused("broken.png", "\x89PNG\r\n\x1a\n not really", "Unable to read PNG file ");
    auto truncated = [] {
        std::vector<uint8_t> pixels(64 * 64, 200);
        std::vector<unsigned char> png;
        lodepng::encode(png, pixels, 64, 64, LCT_GREY, 8);
        return std::string(png.begin(), png.begin() + ptrdiff_t(png.size() / 2));
    }();
    expectRefused("truncated.png", truncated, "Unable to decode PNG file ");
    for (const char* other : {"page.pdf", "photo.nef", "scan.tif", "picture.bmp"})
        expectRefused(other, "not an image", "Unsupported image type: ");
}

// A PNG's IHDR with another size (its checksum made right).
std::string withPngSize(std::string png, uint32_t width, uint32_t height)
{
    for (int i = 0; i < 4; ++i) {
        png[size_t(16 + i)] = char(width >> (24 - 8 * i));
        png[size_t(20 + i)] = char(height >> (24 - 8 * i));
    }
    const uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = char(crc >> (24 - 8 * i));
    return png;
}

// A JPEG's frame header with another size.
std::string withJpegSize(std::string jpeg, uint16_t width, uint16_t height)
{
    const auto at = jpeg.find("\xFF\xC0");
    if (at == std::string::npos) return {};
    jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height & 0xFF);
    jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width & 0xFF);
    return jpeg;
}

TEST_F(ImageFilesTest, ImagesLargerThanAScreenshotAreRefusedBeforeDecoding)
{
    std::vector<unsigned char> wide;
    ASSERT_EQ(lodepng::encode(wide, std::vector<unsigned char>(70000, 7), 70000, 1, LCT_GREY, 8), 0u);
    expectRefused("wide.png", std::string(wide.begin(), wide.end()), "Image declares 70000x1 pixels");
    std::vector<unsigned char> small;
    ASSERT_EQ(lodepng::encode(small, std::vector<unsigned char>(1, 7), 1, 1, LCT_GREY, 8), 0u);
    expectRefused("huge.png", withPngSize(std::string(small.begin(), small.end()), 65000, 65000),
                  "Image declares 65000x65000 pixels");

    // A 1 KB JPEG declaring 65500x65500 pixels (12 GiB decoded).
    const std::string jpeg = bytesOf(solid(8, 8, 1, 2, 3), "small.jpg");
    const std::string huge = withJpegSize(jpeg, 65500, 65500);
    ASSERT_FALSE(huge.empty());
    expectRefused("huge.jpg", huge, "Image declares 65500x65500 pixels");
}

TEST_F(ImageFilesTest, TruncatedJpegFailsTheLoad)
{
    std::vector<uint8_t> bytes(128 * 96 * 3);
    uint32_t seed = 7;
    for (auto& b : bytes) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    const std::string jpeg = bytesOf(Image(ImageData{bytes.data(), 128, 96, 128 * 3, 0, false}), "whole.jpg");
    expectRefused("cut.jpg", jpeg.substr(0, jpeg.size() / 2), "Unable to decode JPEG file ");
    EXPECT_EQ(Image::load((dir / "whole.jpg").wstring()).width(), 128); // the whole one loads
}

// Under a process locale that cannot carry the name, both directions still name the file in UTF-8.
TEST_F(ImageFilesTest, SaveAndLoadNameFilesInUtf8)
{
    const std::wstring name = dir.path().wstring() + L"/\u00e9t\u00e9/\u5199\u771f.jpg";
    const std::string utf8 = dir.path().string() + "/\xC3\xA9t\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F.jpg";
    const std::locale previous = fs::path::imbue(std::locale::classic());
    struct Restore {
        std::locale locale;
        ~Restore() { fs::path::imbue(locale); }
    } restore{previous};
    solid(16, 8, 10, 200, 10).saveJpeg(name, 90);
    EXPECT_TRUE(fs::exists(fs::path(utf8)));
    EXPECT_EQ(Image::load(name).width(), 16);
}

TEST(ImageRecompress, FitsTheLimitOrGivesUp)
{
    testing_support::TempDir dir;
    // Noise compresses badly, so the quality matters.
    std::vector<uint8_t> bytes(256 * 256 * 3);
    uint32_t seed = 1;
    for (auto& b : bytes) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    Image noise(ImageData{bytes.data(), 256, 256, 256 * 3, 0, false});
    auto source = dir / "source.jpg";
    noise.saveJpeg(source.wstring(), 100);

    auto small = dir / "small.jpg";
    int quality = 80;
    size_t atQuality40;
    {
        noise.saveJpeg(small.wstring(), 40);
        atQuality40 = fs::file_size(small);
        fs::remove(small);
    }
    EXPECT_TRUE(Utility::imageRecompress(source, small, atQuality40 + 1, quality));
    EXPECT_GE(quality, 40);
    EXPECT_LT(fs::file_size(small), atQuality40 + 1);

    quality = 80;
    EXPECT_FALSE(Utility::imageRecompress(source, small, 10, quality));
    EXPECT_EQ(quality, 5);
    EXPECT_FALSE(fs::exists(small));

    quality = 80;
    EXPECT_FALSE(Utility::imageRecompress(dir / "missing.png", small, 1000000, quality));
    EXPECT_EQ(quality, 80);
}

} // namespace
