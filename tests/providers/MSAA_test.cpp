#include "providers/win32/MSAA.h"
#include "providers/win32/UIA.h"

#include "AccessibleTrees.h"
#include "common/LogCapture.h"
#include "compat/win32/desktop.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using compat::desktop::AccNode;

namespace {

using providers_test::node;
using providers_test::simple;

int loggedCount(const std::string& text) { return testing_support::LogCapture::countContaining(text); }

// A Chromium window: tab strip, toolbar with the address field, web content.
AccNode chromium(std::wstring address, std::wstring selectedTab = L"Tab B")
{
    return node(ROLE_SYSTEM_WINDOW, L"", L"", 0,
                {node(ROLE_SYSTEM_CLIENT, L"", L"", 0,
                      {node(ROLE_SYSTEM_PAGETABLIST, L"", L"", 0,
                            {node(ROLE_SYSTEM_PAGETAB, L"Tab A"),
                             node(ROLE_SYSTEM_PAGETAB, selectedTab, L"", STATE_SYSTEM_SELECTED)}),
                       node(ROLE_SYSTEM_TOOLBAR, L"", L"", 0,
                            {node(ROLE_SYSTEM_TEXT, L"", L"ignored, no name"),
                             node(ROLE_SYSTEM_TEXT, L"Address and search bar", std::move(address))}),
                       node(ROLE_SYSTEM_DOCUMENT, L"Page", L"http://content.example/", 0,
                            {node(ROLE_SYSTEM_TEXT, L"inside", L"never.visited")})})});
}

const HWND window = reinterpret_cast<HWND>(0x4242);

class MsaaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        compat::desktop::reset();
        MSAA::chromeFailures() = MSAA::ieFailures() = MSAA::firefoxFailures() = 0;
        objects = compat::desktop::liveComObjects();
        bstrs = compat::desktop::liveBstrs();
    }
    void TearDown() override
    {
        EXPECT_EQ(compat::desktop::liveComObjects(), objects) << "COM references leaked or released twice";
        EXPECT_EQ(compat::desktop::liveBstrs(), bstrs) << "BSTRs leaked";
        EXPECT_EQ(compat::desktop::comReferenceErrors(), 0) << "COM object used after its last release";
    }
    testing_support::LogCapture log{Log::TRACE};
    long objects = 0, bstrs = 0;
};

struct ChromeCase {
    const char* name;
    std::wstring address;
    std::string url; // "" when discarded
};
void PrintTo(const ChromeCase& c, std::ostream* out) { *out << c.name; }

class ChromeAddressTest : public MsaaTest, public ::testing::WithParamInterface<ChromeCase> {};

TEST_P(ChromeAddressTest, ShapeTestAndScheme)
{
    const auto& c = GetParam();
    compat::desktop::setAccessible(window, chromium(c.address));
    std::string url, title;
    MSAA::GetAccessibleChromeURL(window, url, title);
    if (c.url.empty()) {
        EXPECT_EQ(url, "");
        EXPECT_EQ(title, ""); // both outputs untouched
        EXPECT_EQ(loggedCount("Discarding a malformed URL: "), 1);
        EXPECT_EQ(MSAA::chromeFailures(), 1);
    } else {
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(title, "Tab B");
        EXPECT_EQ(MSAA::chromeFailures(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChromeAddressTest,
                         ::testing::Values(ChromeCase{"Host", L"example.com/path", "http://example.com/path"},
                                           ChromeCase{"HostAndPort", L"localhost:8080/x", "http://localhost:8080/x"},
                                           ChromeCase{"FullUrl", L"https://secure.example/", "https://secure.example/"},
                                           ChromeCase{"BrowserPage", L"chrome://settings", "chrome://settings"},
                                           ChromeCase{"AboutPage", L"about:blank", "about:blank"},
                                           ChromeCase{"TypedSearch", L"how to cook", ""},
                                           ChromeCase{"SingleWord", L"intranet", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsaaTest, ChromiumWalkRules)
{
    // The first named text field ends the walk even with an empty value: a failure.
    auto tree = chromium(L"");
    compat::desktop::setAccessible(window, tree);
    std::string url, title;
    MSAA::GetAccessibleChromeURL(window, url, title);
    EXPECT_TRUE(url.empty());
    EXPECT_EQ(loggedCount("tests, but no active document found"), 1);

    // A selected tab reached after the address field leaves the title empty; simple elements are skipped.
    auto late = node(ROLE_SYSTEM_WINDOW, L"", L"", 0,
                     {simple(ROLE_SYSTEM_TEXT, L"simple", L"simple.example"),
                      node(ROLE_SYSTEM_TEXT, L"Address", L"first.example"),
                      node(ROLE_SYSTEM_PAGETAB, L"Late", L"", STATE_SYSTEM_SELECTED)});
    compat::desktop::setAccessible(window, late);
    MSAA::GetAccessibleEdgeURL(window, url, title); // Edge 106+ is the same search
    EXPECT_EQ(url, "http://first.example");
    EXPECT_EQ(title, "");

    // Two selected tabs before the address field: the later one gives the title.
    auto twoSelected = node(ROLE_SYSTEM_WINDOW, L"", L"", 0,
                            {node(ROLE_SYSTEM_PAGETABLIST, L"", L"", 0,
                                  {node(ROLE_SYSTEM_PAGETAB, L"Earlier", L"", STATE_SYSTEM_SELECTED),
                                   node(ROLE_SYSTEM_PAGETAB, L"Unselected"),
                                   node(ROLE_SYSTEM_PAGETAB, L"Later", L"", STATE_SYSTEM_SELECTED)}),
                             node(ROLE_SYSTEM_TEXT, L"Address", L"https://tabs.example/")});
    compat::desktop::setAccessible(window, twoSelected);
    url.clear();
    MSAA::GetAccessibleChromeURL(window, url, title);
    EXPECT_EQ(url, "https://tabs.example/");
    EXPECT_EQ(title, "Later");
}

TEST_F(MsaaTest, InternetExplorerAndFirefox)
{
    auto ie = node(ROLE_SYSTEM_WINDOW, L"", L"", 0,
                   {node(ROLE_SYSTEM_CLIENT, L"", L"", 0, {node(ROLE_SYSTEM_PANE), [] {
                                                               auto page =
                                                                   node(ROLE_SYSTEM_CLIENT, L"http://ie.example/", L"",
                                                                        0, {simple(ROLE_SYSTEM_DOCUMENT, L"IE page")});
                                                               page.description = L"MSAAHTML Document";
                                                               return page;
                                                           }()})});
    compat::desktop::setAccessible(window, ie);
    std::string url, title;
    MSAA::GetAccessibleIEURL(window, url, title);
    EXPECT_EQ(url, "http://ie.example/");
    EXPECT_EQ(title, "IE page");
    EXPECT_EQ(loggedCount("Using parent to access child : 1"), 1);

    auto firefox = node(ROLE_SYSTEM_APPLICATION, L"", L"", 0,
                        {node(ROLE_SYSTEM_DOCUMENT, L"Hidden", L"http://hidden.example/", STATE_SYSTEM_OFFSCREEN),
                         node(ROLE_SYSTEM_GROUPING, L"", L"", STATE_SYSTEM_INVISIBLE,
                              {node(ROLE_SYSTEM_DOCUMENT, L"In hidden group", L"http://group.example/")}),
                         node(ROLE_SYSTEM_PROPERTYPAGE, L"", L"", 0,
                              {node(ROLE_SYSTEM_DOCUMENT, L"Visible", L"http://visible.example/")})});
    compat::desktop::setAccessible(window, firefox);
    url.clear();
    title.clear();
    MSAA::GetAccessibleFirefox(window, url, title);
    EXPECT_EQ(url, "http://visible.example/");
    EXPECT_EQ(title, "Visible");
}

// The count, the trace walk and the reset happen whether or not DEBUG lines are on; only the lines need them.
TEST_F(MsaaTest, FailureCounterTracesAfter250)
{
    compat::desktop::setAccessible(window, node(ROLE_SYSTEM_WINDOW, L"", L"", 0, {node(ROLE_SYSTEM_PANE)}));
    for (const int level : {int(Log::TRACE), int(Log::INFO)}) {
        SCOPED_TRACE(level == Log::INFO ? "DEBUG off" : "DEBUG on");
        const bool lines = level != Log::INFO;
        Log::SetLevel(level);
        testing_support::LogCapture::clear();
        std::string url, title;
        MSAA::chromeFailures() = 249;
        MSAA::ieFailures() = 0;
        MSAA::GetAccessibleChromeURL(window, url, title);
        EXPECT_EQ(MSAA::chromeFailures(), 250);
        EXPECT_EQ(loggedCount("Consecutive Failures : 250"), lines ? 1 : 0);
        MSAA::GetAccessibleChromeURL(window, url, title);
        EXPECT_EQ(loggedCount("Logging url find..."), lines ? 1 : 0);
        EXPECT_EQ(loggedCount("R: 9 S: 0 C: 1 N:  V:  D: "), lines ? 1 : 0);
        EXPECT_EQ(loggedCount("    R: 16 S: 0 C: 0"), lines ? 1 : 0);
        EXPECT_EQ(MSAA::chromeFailures(), 0);
        MSAA::GetAccessibleChromeURL(window, url, title);
        EXPECT_EQ(loggedCount("Consecutive Failures : 1"), lines ? 1 : 0);
        EXPECT_EQ(MSAA::chromeFailures(), 1);
        // Other browsers keep their own counters; a window without a tree changes none.
        MSAA::GetAccessibleIEURL(window, url, title);
        EXPECT_EQ(MSAA::ieFailures(), 1);
        MSAA::GetAccessibleChromeURL(reinterpret_cast<HWND>(0x999), url, title);
        EXPECT_EQ(loggedCount("INAVLID"), lines ? 1 : 0);
        EXPECT_EQ(MSAA::chromeFailures(), 1);
    }
}

TEST_F(MsaaTest, BrokenTrees)
{
    // Fewer children delivered than announced: logged, the walk goes on with what came.
    auto liar = node(ROLE_SYSTEM_WINDOW, L"", L"", 0, {node(ROLE_SYSTEM_TEXT, L"Address", L"x.example")});
    liar.reportedChildCount = 3;
    compat::desktop::setAccessible(window, liar);
    std::string url, title;
    MSAA::GetAccessibleChromeURL(window, url, title);
    EXPECT_EQ(url, "http://x.example");
    EXPECT_EQ(loggedCount("AccessibleChildren returned wrong number of children! 1 vs expected 3"), 1);

    auto negative = node(ROLE_SYSTEM_WINDOW);
    negative.reportedChildCount = -1;
    compat::desktop::setAccessible(window, negative);
    url = "kept";
    EXPECT_THROW(MSAA::GetAccessibleChromeURL(window, url, title), std::logic_error);
    EXPECT_EQ(url, "kept");
    EXPECT_THROW(Accessible(nullptr, 0), std::logic_error);

    auto unreadable = node(ROLE_SYSTEM_WINDOW, L"Frame title");
    unreadable.roleUnreadable = true;
    compat::desktop::setAccessible(window, unreadable);
    EXPECT_EQ(MSAA::GetAccessibleName(window), "Frame title");
    EXPECT_EQ(MSAA::GetAccessibleName(reinterpret_cast<HWND>(0x999)), "");
    MSAA::EnumerateAccessible(window);
    EXPECT_EQ(loggedCount("Enumerating hwnd : "), 1);
}

// Trees that another process could serve: a node among its own children, a chain deeper than any browser's.
TEST_F(MsaaTest, HostileTreesAreWalkedWithinBounds)
{
    auto itself = node(ROLE_SYSTEM_WINDOW, L"", L"", 0, {node(ROLE_SYSTEM_PANE)});
    itself.listsItself = 1;
    auto twice = node(ROLE_SYSTEM_CLIENT);
    twice.listsItself = 2; // without a node bound: 2^depth nodes
    auto chain = node(ROLE_SYSTEM_TEXT, L"Address", L"deep.example");
    for (int i = 0; i < 10000; ++i) {
        auto parent = node(ROLE_SYSTEM_CLIENT);
        parent.children.push_back(std::move(chain));
        chain = std::move(parent);
    }
    // Child counts the walk must not allocate for: 20 M at each of 130 levels (one child each), and one near 2^31.
    auto announcing = node(ROLE_SYSTEM_TEXT, L"Address", L"deep.example");
    for (int i = 0; i < 130; ++i) {
        auto parent = node(ROLE_SYSTEM_PANE);
        parent.children.push_back(std::move(announcing));
        parent.reportedChildCount = 20'000'000;
        announcing = std::move(parent);
    }
    auto nearMax = node(ROLE_SYSTEM_WINDOW, L"", L"", 0, {node(ROLE_SYSTEM_PANE)});
    nearMax.reportedChildCount = 0x7fffffff;
    struct Case {
        const char* name;
        const AccNode& tree;
        const char* message;
        int mismatchLines; // of each walk: a count delivered other than announced is logged once
    } cases[] = {
        {"listsItself", itself, "Accessibility tree deeper than 128 levels", 0},
        {"listsItselfTwice", twice, "Accessibility tree walk ended after 10000 nodes", 0},
        {"chain10000Deep", chain, "Accessibility tree deeper than 128 levels", 0},
        {"announces20MillionAtEachLevel", announcing, "Accessibility tree deeper than 128 levels", 1},
        {"announcesNearly2To31", nearMax, "wrong number of children! 1 vs expected 2147483647", 1},
    };
    const std::string mismatch = "AccessibleChildren returned wrong number of children!";
    for (const auto& c : cases) {
        testing_support::LogCapture::clear();
        compat::desktop::setAccessible(window, c.tree);
        std::string url, title;
        EXPECT_NO_THROW(MSAA::GetAccessibleChromeURL(window, url, title)) << c.name;
        EXPECT_EQ(url, "") << c.name;
        EXPECT_EQ(loggedCount(c.message), 1) << c.name;
        EXPECT_EQ(loggedCount(mismatch), c.mismatchLines) << c.name;
        EXPECT_NO_THROW(MSAA::EnumerateAccessible(window)) << c.name; // the diagnostic walk is bounded alike
        EXPECT_EQ(loggedCount(c.message), 2) << c.name;
        EXPECT_EQ(loggedCount(mismatch), 2 * c.mismatchLines) << c.name;
        // No slots were asked for past what the walk could still visit, whatever count was announced.
        EXPECT_LE(compat::desktop::largestChildrenRequest(), MSAA::MaxWalkNodes + 1) << c.name;
    }
}

// Grabs on several threads share the failure counters: no count is lost, with DEBUG lines on or off.
TEST_F(MsaaTest, FailureCountersCountGrabsOnSeveralThreads)
{
    compat::desktop::setAccessible(window, node(ROLE_SYSTEM_WINDOW, L"", L"", 0, {node(ROLE_SYSTEM_PANE)}));
    for (const int level : {int(Log::TRACE), int(Log::INFO)}) {
        Log::SetLevel(level);
        MSAA::chromeFailures() = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 50; ++i) {
                    std::string url, title;
                    MSAA::GetAccessibleChromeURL(window, url, title);
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(MSAA::chromeFailures().load(), 200) << (level == Log::INFO ? "DEBUG off" : "DEBUG on");
    }
}

using compat::desktop::UiaNode;

UiaNode uiaNode(std::map<PROPERTYID, std::variant<LONG, std::wstring>> properties, std::vector<UiaNode> children = {})
{
    return UiaNode{std::move(properties), std::move(children)};
}

TEST_F(MsaaTest, EdgeThroughUiAutomation)
{
    auto tree = uiaNode({{UIA_ClassNamePropertyId, std::wstring(L"Chrome_WidgetWin_1")}},
                        {uiaNode({{UIA_ClassNamePropertyId, std::wstring(L"BrowserRootView")},
                                  {UIA_NamePropertyId, std::wstring(L"Edge page")}},
                                 {uiaNode({{UIA_LandmarkTypePropertyId, LONG(UIA_SearchLandmarkTypeId)},
                                           {UIA_ValueValuePropertyId, std::wstring(L"https://edge.example/")}})})});
    std::string url, title;
    UIA::GetEdgeURL(reinterpret_cast<HWND>(0x999), url, title); // makes the process-wide automation object
    objects = compat::desktop::liveComObjects();
    const int made = loggedCount("Initializing CUIAutomation.");
    compat::desktop::setUiaTree(window, tree);
    UIA::GetEdgeURL(window, url, title);
    EXPECT_EQ(url, "https://edge.example/");
    EXPECT_EQ(title, "Edge page");

    // No title element: the URL still comes, the title stays.
    compat::desktop::setUiaTree(window,
                                uiaNode({{UIA_LandmarkTypePropertyId, LONG(UIA_SearchLandmarkTypeId)},
                                         {UIA_ValueValuePropertyId, std::wstring(L"")}}));
    url = "kept";
    title = "kept";
    UIA::GetEdgeURL(window, url, title);
    EXPECT_EQ(url, "");
    EXPECT_EQ(title, "kept");
    EXPECT_EQ(loggedCount("Cannot find MS Edge URL title"), 1);

    EXPECT_EQ(loggedCount("Failed to aquire parent automation element from HWND"), 1);
    EXPECT_EQ(loggedCount("Initializing CUIAutomation."), made); // later searches make no new object
}

} // namespace

// The automation object is made once per process: check the failed creation in a fresh one.
bool failedCreationIsNotRetried()
{
    compat::desktop::reset();
    compat::desktop::setUiAutomationAvailable(false);
    testing_support::LogCapture log;
    std::string url = "kept";
    std::string title = "kept";
    UIA::GetEdgeURL(window, url, title);
    UIA::GetEdgeURL(window, url, title);
    return url == "kept" && loggedCount("Failed to create a CUIAutomation. Result: -2147221164") == 1 &&
        loggedCount("Initializing CUIAutomation.") == 1;
}

// A fresh process makes the object on its first search, once, and logs the result right after the text.
bool creationIsLoggedOnce()
{
    compat::desktop::reset();
    testing_support::LogCapture log;
    std::string url, title;
    UIA::GetEdgeURL(window, url, title);
    UIA::GetEdgeURL(window, url, title);
    return loggedCount("Initializing CUIAutomation.") == 1 &&
        testing_support::LogCapture::has("CUIAutomation successfully created.0");
}

TEST(UiAutomationAvailable, MadeOnceOnTheFirstSearch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(creationIsLoggedOnce() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(UiAutomationUnavailable, FailedCreationIsNotRetried)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(failedCreationIsNotRetried() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
