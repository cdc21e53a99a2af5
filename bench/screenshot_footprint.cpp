// The agent's resting memory after screenshots: the resident size of a process after N 1080p shots, each taken
// as the tracker takes it (a capture on a work item of its own: the screen copied, converted, resized by the
// capture's ratio, a JPEG and a thumbnail's JPEG), beside the same process after none. Between two shots another
// work item starts and stays, as the agent's other workers do, so that each shot's thread finds a malloc arena of
// its own. Each figure comes from a process of its own (this program started again with --shots N), so neither
// inherits the other's heap.
//
//   bench_screenshot_footprint [shots]   (8 by default)
#include "compat/win32/desktop.h"
#include "model/ScreenInfo.h"
#include "platform/WorkScheduler.h"
#include "providers/ImageHandling.h"
#include "providers/win32/WindowsScreenshot.h"
#include "settings/ConfigStore.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// How far above the run without shots the resting size may lie.
constexpr double kBoundMb = 16.0;

double residentMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

// A desktop-like screen: flat windows with edges over a gradient with some texture.
void setScreen()
{
    compat::desktop::reset();
    compat::desktop::Monitor monitor;
    monitor.rect = RECT{0, 0, kWidth, kHeight};
    monitor.rgb.resize(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &monitor.rgb[(size_t(y) * kWidth + x) * 3];
            const bool window = (x / 300 + y / 200) % 3 == 0;
            p[0] = window ? 240 : uint8_t(x * 255 / kWidth);
            p[1] = window ? 240 : uint8_t(y * 255 / kHeight);
            p[2] = uint8_t(((x ^ y) & 0x0f) * 8 + (window ? 100 : 30));
        }
    compat::desktop::setMonitors({monitor});
}

// One process's figure: its resident size once the shots are done and their work items have ended.
int measure(int shots)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("kestrion-footprint-%%%%-%%%%");
    fs::create_directories(folder);
    auto& store = Kestrion::Configuration::ConfigStore::Instance();
    store.SetFilePath(folder / "settings.json");
    store.LoadConfig();
    setScreen();
    core::providers::windows::WindowsScreenshot screenshot;
    WorkScheduler scheduler;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<WorkScheduler::Work> others;
    size_t bytes = 0;
    for (int i = 0; i < std::max(shots, 1); ++i) {
        WorkScheduler::Definition capture(scheduler);
        capture
            .work([&] {
                if (shots == 0) return;
                screenshot.CaptureDesktop([&](const ImageHandling::ImageData& data, const Kestrion::ScreenInfo&,
                                              float ratio) {
                    ImageHandling::Image picture(data);
                    if (ratio != 1.0f)
                        picture.resize(int(float(picture.width()) * ratio), int(float(picture.height()) * ratio));
                    bytes += picture.encodeJpeg(90).size();
                    picture.resize(-20, -20);
                    bytes += picture.encodeJpeg(90).size();
                });
            })
            .name("capture");
        capture.start().join();
        // Another worker: it takes the arena the shot's thread left and holds it while it lives.
        WorkScheduler::Definition other(scheduler);
        other
            .work([released] {
                std::vector<char> state(4096, 1);
                released.wait();
            })
            .name("other");
        others.push_back(other.start());
    }
    const double resident = residentMb();
    release.set_value();
    for (const WorkScheduler::Work& work : others) work.join();
    scheduler.stop();
    fs::remove_all(folder);
    if (shots > 0 && bytes == 0) {
        std::cerr << "no shot was taken" << std::endl;
        return 1;
    }
    std::cout << resident << std::endl;
    return 0;
}

// The figure of this program started again with --shots N; negative when it failed.
double measured(const std::string& self, int shots)
{
    const std::string command = "'" + self + "' --shots " + std::to_string(shots);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    return read && status == 0 ? std::strtod(line, nullptr) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--shots") == 0) return measure(std::atoi(argv[2]));
    const int shots = argc > 1 ? std::atoi(argv[1]) : 8;
    if (shots <= 0 || shots > 1000) {
        std::cerr << "usage: bench_screenshot_footprint [shots from 1 to 1000]" << std::endl;
        return 2;
    }
    boost::system::error_code error;
    const std::string self = fs::read_symlink("/proc/self/exe", error).string();
    const double none = measured(self, 0);
    const double after = measured(self, shots);
    if (error || none < 0 || after < 0) {
        std::cerr << "bench_screenshot_footprint: a measuring run failed" << std::endl;
        return 1;
    }
    std::printf("screenshot footprint (%dx%d, each shot on a work item of its own): RSS after %d shots %.1f MB, "
                "after none %.1f MB: %+.1f MB (at most %+.0f MB)\n",
                kWidth, kHeight, shots, after, none, after - none, kBoundMb);
    if (after - none > kBoundMb) {
        std::printf("screenshot footprint: %.1f MB over the bound\n", after - none - kBoundMb);
        return 1;
    }
    return 0;
}
