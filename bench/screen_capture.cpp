// Screen capture of one monitor through the whole path to JPEG files (capture, conversion, resize by the
// capture's ratio, JPEG, thumbnail), beside libjpeg-turbo's own tjCompress2 of the same pixels.
#include "compat/win32/desktop.h"
#include "core/Log.h"
#include "model/ScreenInfo.h"
#include "providers/ImageHandling.h"
#include "providers/win32/WindowsScreenshot.h"
#include "settings/ConfigStore.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <turbojpeg.h>

#include <chrono>
#include <vector>

#include <time.h>

namespace fs = boost::filesystem;

namespace {

fs::path scratch()
{
    static fs::path dir = [] {
        auto d = fs::temp_directory_path() / fs::unique_path("kestrion-bench-%%%%-%%%%");
        fs::create_directories(d);
        Log::SetLevel(5);
        auto& store = Kestrion::Configuration::ConfigStore::Instance();
        store.SetFilePath(d / "settings.json");
        store.LoadConfig();
        return d;
    }();
    return dir;
}

// A desktop-like picture: flat areas with edges and some texture.
std::vector<uint8_t> picture(int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            bool window = (x / 300 + y / 200) % 3 == 0;
            p[0] = window ? 240 : uint8_t(x * 255 / width);
            p[1] = window ? 240 : uint8_t(y * 255 / height);
            p[2] = uint8_t(((x ^ y) & 0x0f) * 8 + (window ? 100 : 30));
        }
    return rgb;
}

void setMonitor(int width, int height)
{
    compat::desktop::reset();
    compat::desktop::Monitor m;
    m.rect = RECT{0, 0, width, height};
    m.rgb = picture(width, height);
    compat::desktop::setMonitors({m});
}

void BM_CaptureToJpeg(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    setMonitor(width, height);
    auto shot = (scratch() / "shot.jpg").wstring();
    auto thumb = (scratch() / "thumb.jpg").wstring();
    core::providers::windows::WindowsScreenshot screenshot;
    for (auto _ : state) {
        screenshot.CaptureDesktop([&](const ImageHandling::ImageData& data, const Kestrion::ScreenInfo&, float ratio) {
            ImageHandling::Image image(data);
            image.resize(int(image.width() * ratio), int(image.height() * ratio));
            image.saveJpeg(shot, 90);
            image.resize(-20, -20);
            image.saveJpeg(thumb, 90);
        });
    }
    state.SetLabel("capture + convert + resize + 2 JPEG files");
}
BENCHMARK(BM_CaptureToJpeg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Process CPU and wall time of one shot's image work (convert, resize by the capture's ratio, JPEG, thumbnail).
struct ShotCost {
    double cpuMs = 0;
    double wallMs = 0;
};

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

ShotCost shot(const ImageHandling::ImageData& data, ImageHandling::Threads threads, const std::wstring& file)
{
    ImageHandling::SetThreads(threads);
    const double cpu = processCpuMs();
    const auto wall = std::chrono::steady_clock::now();
    ImageHandling::Image image(data);
    image.resize(int(image.width() * 0.75f), int(image.height() * 0.75f));
    image.saveJpeg(file, 90);
    image.resize(-20, -20);
    image.saveJpeg(file, 90);
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    return {processCpuMs() - cpu, wallMs};
}

// CPU (of every thread of the process) and wall time per 1080p shot, in one run: the program's default thread
// setting against one thread. The default's CPU is held to at most 1.5 times one thread's (cpu_ratio).
void BM_ShotCpuDefaultAgainstOneThread(benchmark::State& state)
{
    auto rgb = picture(1920, 1080);
    const ImageHandling::ImageData data{rgb.data(), 1920, 1080, 1920 * 3, 0, false};
    const auto file = (scratch() / "threads.jpg").wstring();
    const ImageHandling::Threads programDefault = ImageHandling::GetThreads();
    ShotCost byDefault, oneThread;
    for (auto _ : state) {
        const ShotCost a = shot(data, programDefault, file);
        const ShotCost b = shot(data, ImageHandling::Threads::One, file);
        byDefault.cpuMs += a.cpuMs, byDefault.wallMs += a.wallMs;
        oneThread.cpuMs += b.cpuMs, oneThread.wallMs += b.wallMs;
    }
    ImageHandling::SetThreads(programDefault);
    const double shots = double(state.iterations());
    state.counters["default_cpu_ms"] = byDefault.cpuMs / shots;
    state.counters["default_wall_ms"] = byDefault.wallMs / shots;
    state.counters["one_thread_cpu_ms"] = oneThread.cpuMs / shots;
    state.counters["one_thread_wall_ms"] = oneThread.wallMs / shots;
    const double ratio = byDefault.cpuMs / oneThread.cpuMs;
    state.counters["cpu_ratio"] = ratio;
    if (ratio > 1.5) state.SkipWithError("the default takes more than 1.5 times one thread's CPU per shot");
    state.SetLabel("per 1080p shot: the default against one thread");
}
BENCHMARK(BM_ShotCpuDefaultAgainstOneThread)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

// The same shot on the image library's own OpenMP teams of every core (the setting before): its CPU per shot
// includes the team's spinning waits. Run after the comparison above, whose figures its idle team would spoil.
void BM_ShotCpuLibraryTeams(benchmark::State& state)
{
    auto rgb = picture(1920, 1080);
    const ImageHandling::ImageData data{rgb.data(), 1920, 1080, 1920 * 3, 0, false};
    const auto file = (scratch() / "teams.jpg").wstring();
    const ImageHandling::Threads programDefault = ImageHandling::GetThreads();
    ShotCost teams;
    for (auto _ : state) {
        const ShotCost c = shot(data, ImageHandling::Threads::Library, file);
        teams.cpuMs += c.cpuMs, teams.wallMs += c.wallMs;
    }
    ImageHandling::SetThreads(programDefault);
    const double shots = double(state.iterations());
    state.counters["library_teams_cpu_ms"] = teams.cpuMs / shots;
    state.counters["library_teams_wall_ms"] = teams.wallMs / shots;
    state.SetLabel("per 1080p shot: the library's teams of every core (before)");
}
BENCHMARK(BM_ShotCpuLibraryTeams)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

// The steps of the path on a 1080p frame, one at a time.
void BM_Steps(benchmark::State& state)
{
    auto rgb = picture(1920, 1080);
    ImageHandling::ImageData data{rgb.data(), 1920, 1080, 1920 * 3, 0, false};
    auto file = (scratch() / "step.jpg").wstring();
    ImageHandling::Image frame(data);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: benchmark::DoNotOptimize(ImageHandling::Image(data).width()); break;
        case 1: {
            state.PauseTiming();
            ImageHandling::Image image(data);
            state.ResumeTiming();
            image.resize(1280, 720);
            break;
        }
        case 2: frame.saveJpeg(file, 90); break;
        }
    }
    static const char* const names[] = {"convert", "Lanczos resize to 1280x720", "JPEG save at 90"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_Steps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The stand-in's own share of the path: the GDI copy alone.
void BM_CaptureOnly(benchmark::State& state)
{
    setMonitor(int(state.range(0)), int(state.range(1)));
    core::providers::windows::WindowsScreenshot screenshot;
    for (auto _ : state)
        screenshot.CaptureDesktop([](const ImageHandling::ImageData& data, const Kestrion::ScreenInfo&, float) {
            benchmark::DoNotOptimize(data.data);
        });
    state.SetLabel("stand-in GDI copy only");
}
BENCHMARK(BM_CaptureOnly)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Baseline: libjpeg-turbo compressing the same pixels once, as a 24-bit bottom-up DIB.
void BM_TjCompress2(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    auto rgb = picture(width, height);
    std::vector<uint8_t> bgr(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3) bgr[i] = rgb[i + 2], bgr[i + 1] = rgb[i + 1], bgr[i + 2] = rgb[i];
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        tjCompress2(handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90,
                    TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    state.SetLabel("baseline: tjCompress2 of the full frame");
}
BENCHMARK(BM_TjCompress2)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
