// The URL dispatcher: one grabber per application key, chosen on a switch, switched off when it throws.
#include "providers/ApplicationGrabber.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using core::providers::ApplicationInfo;
using core::providers::impl::GrabberInfo;
using testing_support::LogCapture;

class FakeGrabber : public core::providers::impl::UrlGrabber {
public:
    explicit FakeGrabber(std::string exe) : exe(std::move(exe)) {}
    bool matches(const ApplicationInfo& app) override { return boost::algorithm::iends_with(app.binary, exe); }
    bool GetActiveUrl(GrabberInfo& info) override
    {
        ++calls;
        if (delay.count() > 0) std::this_thread::sleep_for(delay); // a slow walk, as long as the test asks
        if (fail) throw std::runtime_error("walk failed");
        info.title = title;
        info.url = url;
        return !url.empty();
    }
    std::string exe, title = "Page", url = "https://example.com/";
    std::chrono::milliseconds delay{0};
    bool fail = false;
    int calls = 0;
};

class Dispatcher : public core::providers::impl::ApplicationGrabber {
public:
    using ApplicationGrabber::registerGrabber;
};

class ApplicationGrabberTest : public ::testing::Test {
protected:
    ApplicationGrabberTest()
    {
        for (auto* g : {&ie, &edge, &firefox, &chrome}) dispatcher.registerGrabber(g);
    }
    GrabberInfo ask(const ApplicationInfo& app)
    {
        GrabberInfo info(app);
        dispatcher.GetActiveURL(info);
        return info;
    }

    LogCapture log{Log::TRACE};
    FakeGrabber ie{"iexplore.exe"}, edge{"msedge.exe"}, firefox{"firefox.exe"}, chrome{"chrome.exe"};
    Dispatcher dispatcher;
    const ApplicationInfo browser{"", "Chrome", "C:\\Google\\Chrome\\Application\\chrome.exe", "120.0"};
    const ApplicationInfo editor{"", "Editor", "C:\\editor.exe", "1"};
};

TEST_F(ApplicationGrabberTest, TheFirstMatchingGrabberServesTheCurrentApplicationOnly)
{
    dispatcher.Update(browser);
    EXPECT_TRUE(LogCapture::has("Activating URL grabber for App : C:\\Google\\Chrome\\Application\\chrome.exe"));
    EXPECT_TRUE(dispatcher.isSupportedApplication(browser));

    ApplicationInfo newer = browser;
    newer.version = "121.0";
    newer.name = "Google Chrome";
    dispatcher.Update(newer); // same key: not a new application
    ApplicationInfo current;
    dispatcher.updateInfo(current);
    EXPECT_EQ("120.0", current.version);

    const GrabberInfo found = ask(browser);
    EXPECT_EQ("https://example.com/", found.url);
    EXPECT_EQ("Page", found.title);
    EXPECT_EQ(1, chrome.calls);

    const GrabberInfo other = ask(editor); // not the current application
    EXPECT_TRUE(other.url.empty());
    EXPECT_EQ(1, chrome.calls);

    dispatcher.Update(editor);
    EXPECT_FALSE(dispatcher.isSupportedApplication(editor));
    EXPECT_TRUE(ask(editor).url.empty());
    EXPECT_EQ(0, ie.calls + edge.calls + firefox.calls);
}

TEST_F(ApplicationGrabberTest, AChangedUrlIsLoggedOnce)
{
    dispatcher.Update(browser);
    ask(browser);
    chrome.title = "Other title";
    ask(browser);
    EXPECT_EQ(1, LogCapture::count("URL: https://example.com/\nTITLE: Page"));
    EXPECT_EQ(0, LogCapture::count("URL: https://example.com/\nTITLE: Other title"));
    chrome.url = "https://example.com/next";
    ask(browser);
    EXPECT_EQ(1, LogCapture::count("URL: https://example.com/next\nTITLE: Other title"));
}

TEST_F(ApplicationGrabberTest, AThrowingGrabberIsSwitchedOffUntilTheNextSwitch)
{
    dispatcher.Update(browser);
    ask(browser);
    chrome.fail = true;
    ask(browser);
    EXPECT_EQ(1,
              LogCapture::count("Url grabber for [C:\\Google\\Chrome\\Application\\chrome.exe] threw exception, "
                                "disabling"));
    EXPECT_FALSE(dispatcher.isSupportedApplication(browser));
    chrome.fail = false;
    ask(browser);
    EXPECT_EQ(2, chrome.calls);

    dispatcher.Update(editor);
    dispatcher.Update(browser);
    LogCapture::clear();
    EXPECT_EQ("https://example.com/", ask(browser).url);
    // Logged again: the last URL was forgotten with the throw.
    EXPECT_EQ(1, LogCapture::count("URL: https://example.com/"));
}

TEST_F(ApplicationGrabberTest, OnlySlowGrabsAreReported)
{
    dispatcher.Update(browser);
    chrome.delay = std::chrono::milliseconds(100);
    ask(browser);
    EXPECT_EQ(0, LogCapture::count("Operation took "));
    chrome.delay = std::chrono::milliseconds(400);
    ask(browser);
    const std::string line = LogCapture::find("Operation took ");
    ASSERT_FALSE(line.empty());
    const int ms = std::stoi(line.substr(std::string("Operation took ").size()));
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, 1000);
    EXPECT_NE(std::string::npos, line.find("ms to complete"));
}

} // namespace
