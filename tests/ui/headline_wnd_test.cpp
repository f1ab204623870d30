// The headlines pane: sources gathered from another thread, the index and
// source pages, navigation, and which links may start the browser.
#include "headline_fixture.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

const std::vector<Anchor> kNavigation = {{"[Index]", "index"}, {"[Close]", "close"}};

std::vector<Anchor> with_navigation(std::vector<Anchor> middle) {
    std::vector<Anchor> all = kNavigation;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), kNavigation.begin(), kNavigation.end());
    return all;
}

using HeadlineWnd = HeadlineFixture;

TEST_F(HeadlineWnd, EmptyIndexSaysSoBetweenTwoNavigationLines) {
    EXPECT_EQ(pane->CurrentPage(), "index");
    const std::string page = text();
    EXPECT_NE(page.find("News Sources"), std::string::npos) << page;
    EXPECT_NE(page.find("No headlines have been received."), std::string::npos) << page;
    EXPECT_EQ(count_of(page, "[Index][Close]"), 2u) << page;
    EXPECT_EQ(anchors(), with_navigation({}));
}

TEST_F(HeadlineWnd, TwoSourcesFromAnotherThreadAreListedAndEachPageShowsItsItems) {
    Watchdog dog(std::chrono::seconds(60), "headlines from a reader thread");
    std::atomic<bool> done{false};
    std::thread reader([&] {
        pane->AddHeadline("beta", "Beta one", "first <b>beta</b> body", "http://beta.example/1");
        pane->AddHeadline("Alpha", "Alpha one", "alpha body", "https://alpha.example/a?x=1&y=2");
        pane->AddHeadline("beta", "Beta two", "second beta body", "");
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    reader.join();

    // Byte-wise order: "Alpha" before "beta"; the index was redrawn for each
    // new source while it was on show.
    EXPECT_EQ(pane->SourceNames(), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(anchors(), with_navigation({{"Alpha", "hrefid0"}, {"beta", "hrefid1"}}));
    EXPECT_EQ(text().find("No headlines"), std::string::npos);

    ASSERT_TRUE(click("beta"));
    EXPECT_EQ(pane->CurrentPage(), "hrefid1");
    std::string page = text();
    EXPECT_NE(page.find("first beta body"), std::string::npos) << page;
    EXPECT_NE(page.find("second beta body"), std::string::npos) << page;
    EXPECT_LT(page.find("Beta one"), page.find("Beta two")) << "items in order of arrival";
    EXPECT_EQ(page.find("Alpha one"), std::string::npos) << page;
    // A headline without a url has no link; one with a web address does.
    EXPECT_EQ(anchors(), with_navigation({{"Beta one", "http://beta.example/1"}}));

    ASSERT_TRUE(click("[Index]"));
    ASSERT_TRUE(click("Alpha"));
    EXPECT_EQ(pane->CurrentPage(), "hrefid0");
    page = text();
    EXPECT_NE(page.find("alpha body"), std::string::npos) << page;
    EXPECT_EQ(page.find("beta body"), std::string::npos) << page;
    EXPECT_EQ(anchors(), with_navigation({{"Alpha one", "https://alpha.example/a?x=1&y=2"}}));
}

TEST_F(HeadlineWnd, AWebAddressStartsTheOpenerWithExactlyThatAddress) {
    pane->AddHeadline("news", "Read me", "", "https://news.example/item?id=7&lang=en");
    pane->AddHeadline("news", "And me", "", "http://news.example/b");
    ASSERT_TRUE(click("news"));
    // The openers run on their own; one at a time keeps their records apart.
    ASSERT_TRUE(click("And me"));
    ASSERT_EQ(wait_for_opened(1).size(), 1u);
    ASSERT_TRUE(click("Read me"));
    const auto calls = wait_for_opened(2);
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"http://news.example/b"}, {"https://news.example/item?id=7&lang=en"}}));
    EXPECT_EQ(pane->CurrentPage(), "hrefid0") << "the pane stays on its page";
}

TEST_F(HeadlineWnd, PagesDrawnWhileAReaderThreadAddsStayWhole) {
    Watchdog dog(std::chrono::seconds(60), "pages drawn while a reader adds");
    constexpr int kSources = 12, kPerSource = 25;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < kSources * kPerSource; ++i)
            pane->AddHeadline("source" + std::to_string(10 + i % kSources),
                              "item " + std::to_string(i), "body", "");
        done = true;
    });
    int pages = 0;
    while (!done) {
        pane->ShowPage(pages % 2 ? "index" : "hrefid0");
        wnd_process_pending();
        ++pages;
    }
    reader.join();
    EXPECT_EQ(pane->SourceNames().size(), size_t(kSources));
    pane->FollowLink("hrefid0");
    // Every item of the first source, once each, between whole navigation lines.
    EXPECT_EQ(count_of(text(), "item "), size_t(kPerSource)) << text();
    EXPECT_EQ(anchors(), with_navigation({}));
    pane->FollowLink("index");
    EXPECT_EQ(anchors().size(), size_t(kSources) + 4);
}

TEST_F(HeadlineWnd, OtherAddressesAreShownAsTextAndOpenNothing) {
    const std::vector<std::string> unsafe = {
        "file:///etc/passwd",
        "javascript:alert(document.cookie)",
        "smb://attacker.example/share",
        "http://x.example/\"><A HREF=\"file:///etc/passwd\">bait</A>",
        "http://x.example/' onclick='evil()",
        "http:///etc/shadow",
    };
    for (size_t i = 0; i < unsafe.size(); ++i)
        pane->AddHeadline("strangers", "Item " + std::to_string(i), "", unsafe[i]);
    pane->AddHeadline("strangers", "Safe", "", "http://safe.example/");
    ASSERT_TRUE(click("strangers"));

    const std::string page = text();
    for (const std::string& url : unsafe)
        EXPECT_NE(page.find(url), std::string::npos) << "shown as text: " << url << "\n" << page;
    // The only links are the navigation and the one web address.
    EXPECT_EQ(anchors(), with_navigation({{"Safe", "http://safe.example/"}}));
    EXPECT_FALSE(click("Item 0")) << "not a link";

    // Even a target that reaches the pane's link handling opens only a web
    // address: the safe one, clicked last, is the only call.
    for (const std::string& url : unsafe)
        pane->FollowLink(url);
    ASSERT_TRUE(click("Safe"));
    const auto calls = wait_for_opened(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a stray late start
    EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"http://safe.example/"}}));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(HeadlineWnd, SubjectsAndNamesAreTextAndBodiesAreSanitised) {
    pane->AddHeadline("<i>Feeds</i> & co", "<b>Big</b> \"news\"",
                      "<script>alert(1)</script><b>ok</b> <a href=\"javascript:x()\">js</a> "
                      "<a href=\"http://link.example/\">web</a>",
                      "http://n.example/");
    EXPECT_EQ(anchors(), with_navigation({{"<i>Feeds</i> & co", "hrefid0"}}));
    ASSERT_TRUE(click("<i>Feeds</i> & co"));
    const std::string page = text();
    EXPECT_NE(page.find("<script>alert(1)</script>"), std::string::npos)
        << "an unknown tag is shown as the text it is: " << page;
    EXPECT_EQ(anchors(), with_navigation({{"<b>Big</b> \"news\"", "http://n.example/"},
                                          {"web", "http://link.example/"}}));
}

TEST_F(HeadlineWnd, UnknownPageShowsOnlyTheNavigation) {
    pane->AddHeadline("a", "s", "b", "");
    for (const char* page : {"hrefid1", "hrefid01", "somewhere"}) {
        pane->FollowLink(page);
        EXPECT_EQ(pane->CurrentPage(), page);
        EXPECT_EQ(anchors(), with_navigation({})) << page;
        EXPECT_EQ(text().find("News Sources"), std::string::npos) << page;
    }
}

TEST_F(HeadlineWnd, CloseHidesThePaneBringsTheRosterAndReturnsToTheIndex) {
    pane->AddHeadline("a", "s", "b", "");
    ASSERT_TRUE(click("a"));
    ASSERT_EQ(pane->CurrentPage(), "hrefid0");
    ASSERT_TRUE(click("[Close]"));
    EXPECT_FALSE(wnd_is_visible(pane->Hwnd()));
    EXPECT_TRUE(roster->IsCurrent());
    EXPECT_EQ(pane->CurrentPage(), "index");

    // Brought back, the pane is rebuilt on the index.
    pane->RequestBringToFront();
    EXPECT_TRUE(wnd_is_visible(pane->Hwnd()));
    EXPECT_EQ(anchors(), with_navigation({{"a", "hrefid0"}}));
}

TEST_F(HeadlineWnd, PageSurvivesHidingAndIsRebuiltWithNewItems) {
    pane->AddHeadline("a", "first", "", "");
    ASSERT_TRUE(click("a"));
    // A new source while a source page is on show leaves that page alone.
    pane->AddHeadline("b", "other", "", "");
    EXPECT_EQ(pane->CurrentPage(), "hrefid0");
    EXPECT_EQ(text().find("other"), std::string::npos);
    pane->AddHeadline("a", "second", "", "");
    EXPECT_EQ(text().find("second"), std::string::npos) << "not redrawn for an existing source";

    roster->BringToFront();
    pane->BringToFront();
    EXPECT_EQ(pane->CurrentPage(), "hrefid0");
    EXPECT_NE(text().find("second"), std::string::npos) << text();
}

TEST_F(HeadlineWnd, ASecondItemOfAKnownSourceDoesNotRedrawTheIndex) {
    pane->AddHeadline("a", "first", "", "");
    settle();
    int clears = 0;
    const WindowHandle viewer = pane->Viewer();
    wnd_set_send_hook([&](WindowHandle h, uint32_t message, bool) {
        if (h == viewer && message == DTM_CLEAR)
            ++clears;
    });
    pane->AddHeadline("a", "second", "", "");
    settle();
    EXPECT_EQ(clears, 0);
    pane->AddHeadline("b", "new source", "", "");
    settle();
    EXPECT_EQ(clears, 1);
    // A flood of new sources redraws the index once per turn, not per headline.
    for (int i = 0; i < 50; ++i)
        pane->AddHeadline("flood" + std::to_string(i), "s", "", "");
    settle();
    EXPECT_EQ(clears, 2);
    wnd_set_send_hook(nullptr);
}

std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", prefix, i);
    return text;
}

// What is kept is bounded per source, in all and in bytes; beyond a bound
// the oldest headline goes, and a source left without any leaves the index.
TEST_F(HeadlineWnd, BoundsDropTheOldestHeadlines) {
    constexpr int perSource = int(MHeadlineWnd::kMaxPerSource);
    for (int i = 0; i < perSource + 50; ++i)
        pane->AddHeadline("one source", numbered("item ", i), "", "");
    EXPECT_EQ(pane->HeadlineCount(), size_t(perSource));
    ASSERT_TRUE(click("one source"));
    std::string page = text();
    EXPECT_EQ(page.find(numbered("item ", 49)), std::string::npos) << "the oldest went";
    EXPECT_LT(page.find(numbered("item ", 50)), page.find(numbered("item ", perSource + 49)));
    EXPECT_EQ(count_of(page, "item "), size_t(perSource));

    // In all: every further headline pushes out the oldest of all.
    constexpr int total = int(MHeadlineWnd::kMaxHeadlines);
    for (int i = 0; i < total; ++i)
        pane->AddHeadline(numbered("sender", i), "s", "", "");
    EXPECT_EQ(pane->HeadlineCount(), size_t(total));
    std::vector<std::string> names = pane->SourceNames();
    ASSERT_EQ(names.size(), size_t(total)) << "the first source lost every headline";
    EXPECT_EQ(names.front(), numbered("sender", 0));
    ASSERT_TRUE(click("[Index]"));
    EXPECT_EQ(anchors().size(), size_t(total) + 4);

    // In bytes: large headlines push out older ones long before the count.
    const std::string megabyte(1 << 20, 'm');
    for (int i = 0; i < 40; ++i)
        pane->AddHeadline("large", numbered("big ", i), megabyte, "");
    EXPECT_LT(pane->HeadlineCount(), 40u);
    EXPECT_GT(pane->HeadlineCount(), 20u);
    names = pane->SourceNames();
    EXPECT_EQ(names, std::vector<std::string>{"large"}) << "every older one went first";
}

// A page too long for one turn of the loop is written in slices; another
// page asked for meanwhile replaces it whole, and the long page, once
// written, is complete and in order.
TEST_F(HeadlineWnd, ALongPageIsWrittenInSlicesAndEndsWhole) {
    std::string body;
    while (body.size() < 10240)
        body += "news <b>of the day</b> and more\n";
    for (int i = 0; i < int(MHeadlineWnd::kMaxPerSource); ++i)
        pane->AddHeadline("news", numbered("headline ", i), body, "");
    settle();
    pane->FollowLink("hrefid0");
    EXPECT_TRUE(pane->PageBuilding()) << "two megabytes in one slice";
    pane->FollowLink("index");
    EXPECT_EQ(anchors(), with_navigation({{"news", "hrefid0"}})) << "only the index";

    pane->FollowLink("hrefid0");
    const std::string page = text();
    EXPECT_EQ(count_of(page, "headline "), MHeadlineWnd::kMaxPerSource);
    EXPECT_LT(page.find(numbered("headline ", 0)), page.find(numbered("headline ", 199)));
    EXPECT_EQ(count_of(page, "[Index][Close]"), 2u) << "the closing navigation line came";
    EXPECT_EQ(anchors(), with_navigation({}));
}

} // namespace
