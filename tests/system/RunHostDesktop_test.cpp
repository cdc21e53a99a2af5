// The run host on a real X server (Xvfb), as a person meets it on a desktop: xdotool's typing and moving show
// as keyboard and mouse seconds, the active window as the foreground application, and the screenshot taken when
// tracking stops reaches the demo service's object store as a picture of the screen.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/TempDir.h"
#include "common/XServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr uint32_t kColour = 0x3070B0; // the screen's colour around the test's window

class RunHostDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running()) GTEST_SKIP() << "the X11 system tests need an Xvfb server: " << server.why();
    }
    int xdo(const std::vector<std::string>& arguments) { return testing_support::xdotool(server.display(), arguments); }

    testing_support::Xvfb server{kWidth, kHeight};
};

// The slot and its keyboard and mouse seconds of each status line
// ("... | slot 10:40:00 keyboard 3 s mouse 5 s | ...").
struct SlotCounts {
    std::string slot;
    long keyboard;
    long mouse;
    std::string line;
};
std::vector<SlotCounts> slotCounts(const std::string& output)
{
    const std::string slotText = "| slot ", keyboardText = " keyboard ", mouseText = " s mouse ";
    const auto digitAt = [](const std::string& line, size_t at) {
        return at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]));
    };
    std::vector<SlotCounts> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t slot = line.find(slotText);
        if (slot == std::string::npos) continue;
        const size_t keyboard = line.find(keyboardText, slot);
        const size_t mouse = line.find(mouseText, slot);
        if (keyboard == std::string::npos || mouse == std::string::npos || keyboard > mouse) continue;
        const size_t keyboardFrom = keyboard + keyboardText.size(), mouseFrom = mouse + mouseText.size();
        if (!digitAt(line, keyboardFrom) || !digitAt(line, mouseFrom)) continue;
        lines.push_back({line.substr(slot + slotText.size(), 8), std::stol(line.substr(keyboardFrom)),
                         std::stol(line.substr(mouseFrom)), line});
    }
    return lines;
}

// From the first second counted on, every status line counts one more second of the input (a new slot starts
// again from none): no second of it is lost.
void expectEverySecondCounted(const std::vector<SlotCounts>& lines, long SlotCounts::*seconds, const char* input,
                              const std::string& output)
{
    size_t first = 0;
    while (first < lines.size() && lines[first].*seconds == 0) ++first;
    ASSERT_LT(first + 5, lines.size()) << input << " seconds counted too late or not at all\n" << output;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        if (lines[i].slot != lines[i - 1].slot)
            EXPECT_LE(lines[i].*seconds, 1) << lines[i].line;
        else
            EXPECT_EQ(lines[i - 1].*seconds + 1, lines[i].*seconds)
                << "a second of " << input << " input not counted: " << lines[i].line;
    }
}

TEST_F(RunHostDesktop, ShowsInputTheApplicationAndAnUploadedScreenshot)
{
    HelperEnvironment environment;
    testing_support::XClient desktop(server.display());
    ASSERT_TRUE(desktop.open());
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = uint8_t(kColour >> 16), rgb[i + 1] = uint8_t(kColour >> 8), rgb[i + 2] = uint8_t(kColour);
    desktop.putPixels(0, 0, kWidth, kHeight, rgb);
    const fs::path editor = environment.root.path() / "notes-editor";
    fs::copy_file("/bin/sleep", editor);
    Child program({editor.string(), "120"}, environment.root.path() / "program.log");
    ASSERT_GT(program.pid(), 0);
    desktop.activate(desktop.createWindow(program.pid(), "notes", "Notes", "Monday's notes"));
    desktop.sync();

    const fs::path outputFile = environment.root.path() / "run.txt";
    std::unique_ptr<Child> run;
    {
        ScopedEnv display("DISPLAY", server.display());
#ifndef KESTRION_SANITIZED
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "15");
#else
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "60"); // a sanitized screenshot takes many seconds
#endif
        run = std::make_unique<Child>(
            std::vector<std::string>{runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    }
    {
        // A mouse that reports 1000 times a second, moving all through the run.
        testing_support::MouseStream mouse(server.display(), 1000);
        for (int i = 0; i < 200 && run->running(); ++i) {
            xdo({"type", "notes"});
            std::this_thread::sleep_for(400ms); // a typing rhythm
        }
        ASSERT_EQ(run->waitExit(120s), 0) << testing_support::readFile(outputFile);
    }
    const std::string output = testing_support::readFile(outputFile);

    // Typing (every 0.4 s) and the mouse (1000 moves a second) both go on all through the run.
    const std::vector<SlotCounts> lines = slotCounts(output);
    expectEverySecondCounted(lines, &SlotCounts::keyboard, "keyboard", output);
    expectEverySecondCounted(lines, &SlotCounts::mouse, "mouse", output);
    // A program without a product name shows by its path (the title is read for browsers only).
    EXPECT_NE(output.find("| " + editor.string() + " | "), std::string::npos) << output;
    EXPECT_EQ(output.find("| \"\" "), std::string::npos) << "no empty product name" << output;
    EXPECT_EQ(output.find("threads left"), std::string::npos) << "no thread outlives the hooks" << output;
    const size_t summary = output.find("recorded: ");
    ASSERT_NE(summary, std::string::npos) << output;
    EXPECT_GE(numberAfter(output.substr(summary), "screenshots taken "), 1) << output;
    EXPECT_GE(numberAfter(output.substr(summary), ", uploaded "), 1) << output;

    int screens = 0, stored = 0;
    for (const nlohmann::json& line : journal(environment.dataFolder())) {
        if (!acknowledged(line) || line["method"] != "POST") continue;
        screens += line["path"] == "/api/v1/screens" ? 1 : 0;
        stored += line["path"] == "/storage/" ? 1 : 0;
    }
    EXPECT_GE(screens, 1);
    EXPECT_GE(stored, 2) << "the thumbnail and the picture";

    // The picture the store kept shows the screen: its proportions and, away from the window, its colour.
    std::string picture;
    for (fs::directory_iterator it(environment.dataFolder() / "service" / "storage"), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 &&
            name.find("_thumb") == std::string::npos)
            picture = testing_support::readFile(it->path());
    }
    ASSERT_FALSE(picture.empty());
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(picture.data());
    ASSERT_EQ(0, tjDecompressHeader3(decoder, bytes, picture.size(), &width, &height, &subsampling, &colourspace));
    ASSERT_GT(width, 0);
    EXPECT_EQ(width * kHeight, height * kWidth);
    std::vector<uint8_t> decoded(size_t(width) * height * 3);
    ASSERT_EQ(0, tjDecompress2(decoder, bytes, picture.size(), decoded.data(), width, width * 3, height, TJPF_RGB, 0));
    tjDestroy(decoder);
    const uint8_t* centre = &decoded[(size_t(height) * 3 / 4 * width + size_t(width) * 3 / 4) * 3];
    EXPECT_NEAR(centre[0], int(kColour >> 16), 12);
    EXPECT_NEAR(centre[1], int((kColour >> 8) & 0xFF), 12);
    EXPECT_NEAR(centre[2], int(kColour & 0xFF), 12);
}

} // namespace
