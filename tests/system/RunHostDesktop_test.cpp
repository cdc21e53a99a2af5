// The run host on a real X server (Xvfb), as a person meets it on a desktop: xdotool's typing and moving show
// as keyboard and mouse seconds, the active window as the foreground application, and the screenshot taken when
// tracking stops reaches the demo service's object store as a picture of the screen. A display that cannot be
// opened, or that goes away while the run tracks, is named once; tracking goes on without desktop input, and no
// picture stands in for the screen. A display that opens later is read from then on.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/XServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

    // On a number no other test's server takes when this one goes away: the run would read that one.
    testing_support::Xvfb server{kWidth, kHeight, testing_support::freeDisplayNumber()};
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

// The status lines ("[N] ... | slot ... | ...") of the output, in order.
std::vector<std::string> statusLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '[' && line.find(" | slot ") != std::string::npos) lines.push_back(line);
    return lines;
}

// The pictures the demo service's object store received.
int storedPictures(const fs::path& dataFolder)
{
    int stored = 0;
    for (const nlohmann::json& line : journal(dataFolder))
        stored += acknowledged(line) && line["method"] == "POST" && line["path"] == "/storage/" ? 1 : 0;
    return stored;
}

// Each text once in the output.
void expectOnce(const std::string& output, const std::string& text)
{
    const size_t at = output.find(text);
    ASSERT_NE(at, std::string::npos) << "\"" << text << "\" in\n" << output;
    EXPECT_EQ(output.find(text, at + 1), std::string::npos) << "twice: " << text << "\n" << output;
}

TEST(RunHostWithoutDesktop, NamesADisplayThatCannotBeOpenedAndTracksWithoutIt)
{
    HelperEnvironment environment;
    const int number = testing_support::freeDisplayNumber();
    const std::string display = ":" + std::to_string(number);
    const fs::path outputFile = environment.root.path() / "run.txt";
    int exitCode = -1;
    {
        ScopedEnv named("DISPLAY", display);
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "4");
        Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
        exitCode = run.waitExit(120s);
    }
    const std::string output = testing_support::readFile(outputFile);
    ASSERT_EQ(exitCode, 0) << output;
    const std::string line = "cannot open display " + display + ": no X server listens on /tmp/.X11-unix/X" +
        std::to_string(number) + "; tracking without desktop input\n";
    expectOnce(output, line);
    const std::vector<std::string> lines = statusLines(output);
    ASSERT_GE(lines.size(), 3u) << output;
    EXPECT_LT(output.find(line), output.find(lines.front())) << "said at the start";
    for (const std::string& status : lines) {
        EXPECT_NE(status.find(" | no desktop | "), std::string::npos) << status;
        EXPECT_EQ(status.find(" keyboard "), std::string::npos) << "no zeros counted: " << status;
    }
    EXPECT_GE(lastShownTracked(output), 2) << output;
    // The stop's capture finds no screen, and so does a slot's when the run crosses the slot's end.
    const size_t summary = output.find("recorded: ");
    ASSERT_NE(summary, std::string::npos) << output;
    const std::string recorded = output.substr(summary);
    EXPECT_EQ(numberAfter(recorded, "screenshots taken "), 0) << output;
    EXPECT_GE(numberAfter(recorded, "screenshots taken 0 ("), 1) << output;
    EXPECT_NE(recorded.find(" found no screen), uploaded 0;"), std::string::npos) << output;
    EXPECT_EQ(storedPictures(environment.dataFolder()), 0);
}

// The part of the output from the closing summary on; empty when there is none.
std::string summaryOf(const std::string& text)
{
    const size_t summary = text.find("recorded: ");
    return summary == std::string::npos ? std::string() : text.substr(summary);
}

using WallTime = std::chrono::system_clock::time_point;

// When the run began each screen capture, as its log dates the line "Capture Screen" ("2026-01-02 10:20:30.123456
// +0000 [DEBUG] [...] ActivityTrackerScreens.cpp:66   Capture Screen", without the blank before the offset).
std::vector<WallTime> captureTimes(const fs::path& dataFolder)
{
    std::vector<WallTime> times;
    std::istringstream in(testing_support::readFile(dataFolder / "logs" / "kestrion.log"));
    const std::string marker = " Capture Screen";
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 512 || line.size() < 32 || line.compare(line.size() - marker.size(), marker.size(), marker))
            continue;
        std::tm parts{};
        int micro = 0, offsetHours = 0, offsetMinutes = 0;
        char sign = '+';
        if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6d%c%2d%2d", &parts.tm_year, &parts.tm_mon,
                        &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micro, &sign, &offsetHours,
                        &offsetMinutes) != 10)
            continue;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        const long offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600L + offsetMinutes * 60L);
        times.push_back(std::chrono::system_clock::from_time_t(::timegm(&parts) - offset) +
                        std::chrono::microseconds(micro));
    }
    return times;
}

// A run's captures against a change of the display that came between `from` (the test's clock before it made
// the change) and `to` (once the run had said so): a capture begun more than two seconds before `from` saw the
// display as it was (it looks at the screen right after its line), one begun after `to` saw it as it became,
// and one in between either.
struct Captures {
    int before = 0, between = 0, after = 0;
    int all() const { return before + between + after; }
};
Captures judgeCaptures(const fs::path& dataFolder, WallTime from, WallTime to)
{
    Captures captures;
    for (const WallTime& at : captureTimes(dataFolder))
        ++(at + 2s < from ? captures.before : at > to ? captures.after : captures.between);
    return captures;
}

// The captures the summary counts: those that took a picture, and those that found no screen.
struct Shots {
    long taken = -1;
    long noScreen = 0;
};
Shots shotsOf(const std::string& recorded)
{
    Shots shots;
    shots.taken = numberAfter(recorded, "screenshots taken ");
    const long none = numberAfter(recorded, "screenshots taken " + std::to_string(shots.taken) + " (");
    shots.noScreen = none < 0 ? 0 : none;
    return shots;
}

// Each part of a slot has one capture, at a random time, or at the stop when that time has not come. The summary
// counts every capture once: one on the side of the change where the display was there took its picture, one on
// the other side found no screen (one between, either); every picture reached the store.
void expectEveryCaptureJudged(const std::string& text, const Captures& captures, int storedPictures, bool displayBefore,
                              Shots& shots)
{
    const std::string recorded = summaryOf(text);
    ASSERT_FALSE(recorded.empty()) << text;
    shots = shotsOf(recorded);
    ASSERT_GE(captures.all(), 1) << "the run's log names no capture\n" << text;
    EXPECT_EQ(shots.taken + shots.noScreen, captures.all()) << recorded;
    const int withDisplay = displayBefore ? captures.before : captures.after;
    const int withoutDisplay = displayBefore ? captures.after : captures.before;
    EXPECT_GE(shots.taken, withDisplay) << "a capture while the display was there found no screen\n" << recorded;
    EXPECT_GE(shots.noScreen, withoutDisplay) << "a capture while no display was there took a picture\n" << recorded;
    EXPECT_EQ(storedPictures, 2 * shots.taken) << "a picture and its thumbnail each";
}

// A run on a display that no server serves at the start; a server opens it once the run has tracked 2 s, and the
// run is stopped once the helper has counted typing on it.
struct LaterDisplayRun {
    int number = -1;
    std::string display;
    int exitCode = -1;
    std::string text;
    int storedPictures = 0;
    Captures captures; // before the display opened (no screen), after it (a picture)
};
void runUntilTheDisplayOpens(LaterDisplayRun& result)
{
    result = {};
    HelperEnvironment environment;
    result.number = testing_support::freeDisplayNumber();
    result.display = ":" + std::to_string(result.number);
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    std::unique_ptr<Child> run;
    {
        ScopedEnv named("DISPLAY", result.display);
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
        run = std::make_unique<Child>(
            std::vector<std::string>{runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    }
    ASSERT_TRUE(testing_support::eventually([&] { return lastShownTracked(output()) >= 2; }, 90s)) << output();
    const WallTime serverStarts = std::chrono::system_clock::now();
    testing_support::Xvfb server(kWidth, kHeight, result.number);
    if (!server.running()) GTEST_SKIP() << "the X11 system tests need an Xvfb server: " << server.why();
    const std::string opened = "display " + result.display + " opened; tracking with desktop input from now on\n";
    ASSERT_TRUE(testing_support::eventually([&] { return output().find(opened) != std::string::npos; }, 30s))
        << output();
    const WallTime saidOpened = std::chrono::system_clock::now();
    const auto typed = [&] {
        const std::string text = output();
        for (const SlotCounts& line : slotCounts(text.substr(text.find(opened))))
            if (line.keyboard > 0) return true;
        return false;
    };
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            testing_support::xdotool(server.display(), {"type", "notes"});
            return typed();
        },
        60s))
        << "the helper never read the display\n"
        << output();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    result.exitCode = run->waitExit(120s);
    result.text = output();
    result.storedPictures = storedPictures(environment.dataFolder());
    result.captures = judgeCaptures(environment.dataFolder(), serverStarts, saidOpened);
}

// A display that no server serves at the start opens later: the run says so, its status lines show the desktop
// input from then on (the helper reads the display too: typing counts), and a capture after it opened takes its
// picture.
TEST(RunHostLaterDesktop, ReadsADisplayThatOpensAfterTheStartAndSaysSo)
{
    LaterDisplayRun run;
    ASSERT_NO_FATAL_FAILURE(runUntilTheDisplayOpens(run));
    if (IsSkipped()) return;
    ASSERT_EQ(run.exitCode, 0) << run.text;
    const std::string& text = run.text;
    const std::string opened = "display " + run.display + " opened; tracking with desktop input from now on\n";

    expectOnce(text,
               "cannot open display " + run.display + ": no X server listens on /tmp/.X11-unix/X" +
                   std::to_string(run.number) + "; tracking without desktop input\n");
    expectOnce(text, opened);
    EXPECT_EQ(text.find("lost display"), std::string::npos) << text;
    for (const std::string& status : statusLines(text)) {
        const bool before = text.find(status) < text.find(opened);
        EXPECT_EQ(status.find(" | no desktop | ") != std::string::npos, before) << status;
    }
    // A capture before the display opened found no screen, one after it took its picture.
    Shots shots;
    expectEveryCaptureJudged(text, run.captures, run.storedPictures, /*displayBefore*/ false, shots);
}

// A run of 12 s on the server, which is killed once the run has tracked 3 s.
struct LostDisplayRun {
    int exitCode = -1;
    std::string text;
    std::vector<std::string> before; // the status lines shown before the kill
    long trackedBefore = -1;
    int storedPictures = 0;
    Captures captures; // before the display went (a picture), after it (no screen)
};
void runUntilTheDisplayGoes(testing_support::Xvfb& server, LostDisplayRun& result)
{
    result = {};
    HelperEnvironment environment;
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    std::unique_ptr<Child> run;
    {
        ScopedEnv display("DISPLAY", server.display());
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "12");
        run = std::make_unique<Child>(
            std::vector<std::string>{runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    }
    ASSERT_TRUE(testing_support::eventually([&] { return lastShownTracked(output()) >= 3; }, 90s)) << output();
    result.trackedBefore = lastShownTracked(output());
    result.before = statusLines(output());
    const WallTime killed = std::chrono::system_clock::now();
    server.kill();
    const std::string lost = "lost display " + server.display() + ": ";
    ASSERT_TRUE(testing_support::eventually([&] { return output().find(lost) != std::string::npos; }, 30s)) << output();
    const WallTime saidLost = std::chrono::system_clock::now();
    result.exitCode = run->waitExit(120s);
    result.text = output();
    result.storedPictures = storedPictures(environment.dataFolder());
    result.captures = judgeCaptures(environment.dataFolder(), killed, saidLost);
}

TEST_F(RunHostDesktop, NamesADisplayThatGoesAwayAndTracksOnWithoutIt)
{
    LostDisplayRun run;
    ASSERT_NO_FATAL_FAILURE(runUntilTheDisplayGoes(server, run));
    ASSERT_EQ(run.exitCode, 0) << run.text;
    const std::string& text = run.text;

    const std::string lost = "lost display " + server.display() +
        ": its X server closed the connection; tracking goes on without desktop input\n";
    expectOnce(text, lost);
    EXPECT_EQ(text.find("cannot open display"), std::string::npos) << text;
    const std::vector<std::string> lines = statusLines(text);
    ASSERT_FALSE(run.before.empty());
    for (const std::string& status : run.before) EXPECT_NE(status.find(" keyboard "), std::string::npos) << status;
    size_t after = 0;
    for (const std::string& status : lines) {
        if (text.find(status) < text.find(lost)) continue;
        ++after;
        EXPECT_NE(status.find(" | no desktop | "), std::string::npos) << status;
        EXPECT_NE(status.find(" | tracking \"Demo project\" "), std::string::npos) << status;
    }
    ASSERT_GE(after, 2u) << text;
    EXPECT_GT(lastShownTracked(text), run.trackedBefore) << "tracking went on\n" << text;
    // A capture before the loss took its picture, one after it found no screen. The pictures are those the last
    // status line counts, a second or more after the loss.
    Shots shots;
    ASSERT_NO_FATAL_FAILURE(
        expectEveryCaptureJudged(text, run.captures, run.storedPictures, /*displayBefore*/ true, shots));
    EXPECT_EQ(shots.taken, numberAfter(lines.back(), "| screenshots ")) << text;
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
