/*
 * Tests the URL parsing and path helpers, Value equality and description, Error texts, UUID
 * format, NotificationCenter delivery and removal, and FileManager write and remove. The URL tests
 * drive many inputs through tables and report the failing text with each expectation. One test
 * sets HOME in the process environment, and that setting stays for the tests after it.
 */
#include "foundation/Error.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/URL.h"
#include "foundation/UUID.h"
#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace foundation;

TEST(URL, ParsingTable)
{
    struct Case {
        const char* text;
        bool parses;
        const char* scheme;
        const char* path;
    };
    // The failing cases hold characters a URI may not contain, such as a space, a quote or an
    // unclosed IPv6 bracket, or a percent sign without two hex digits.
    const Case cases[] = {
        { "file:///tmp/song.mp3", true, "file", "/tmp/song.mp3" },
        { "file:///tmp/a%20b.mp3", true, "file", "/tmp/a b.mp3" },
        { "https://example.com/x/y.mp4?q=1#f", true, "https", "/x/y.mp4" },
        { "FILE:///A", true, "file", "/A" },
        { "relative/path.wav", true, "", "relative/path.wav" },
        { "/abs/path.wav", true, "", "/abs/path.wav" },
        { "", false, "", "" },
        { "has space.mp3", false, "", "" },
        { "file:///tmp/a b.mp3", false, "", "" },
        { "http://[::1", false, "", "" },
        { "a\"b", false, "", "" },
        { "x:%zz", false, "", "" },
    };
    for (auto& c : cases) {
        auto url = URL::parse(c.text);
        EXPECT_EQ(url.has_value(), c.parses) << c.text;
        if (url && c.parses) {
            EXPECT_EQ(url->scheme(), c.scheme) << c.text;
            EXPECT_EQ(url->path(), c.path) << c.text;
        }
    }
}

TEST(URL, FileURLsAndComponents)
{
    auto url = URL::fileURL("/tmp/my song.mp3");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/my%20song.mp3");
    EXPECT_EQ(url.path(), "/tmp/my song.mp3");
    EXPECT_EQ(url.lastPathComponent(), "my song.mp3");
    EXPECT_EQ(url.pathExtension(), "mp3");
    EXPECT_EQ(url.appendingPathExtension("png").absoluteString(), "file:///tmp/my%20song.mp3.png");
    auto dir = URL::fileURL("/tmp", true);
    EXPECT_EQ(dir.appendingPathComponent("A B.m4a").absoluteString(), "file:///tmp/A%20B.m4a");
}

TEST(URL, FilePathsOnlyForAbsoluteLocalFileURLs)
{
    struct Case {
        const char* text;
        const char* path; // null: no file path
    };
    const Case cases[] = {
        { "file:///music/a.wav", "/music/a.wav" },
        { "file://localhost/music/a%20b.wav", "/music/a b.wav" },
        { "file:/music/a.wav", "/music/a.wav" },
        { "file:///music/a.wav%00.jpg", nullptr },
        { "file:///music/%00", nullptr },
        { "file:a.wav", nullptr },
        { "file:music/a.wav", nullptr },
        { "file:../a.wav", nullptr },
        { "file://elsewhere/music/a.wav", nullptr },
        { "file://", nullptr },
        { "/music/a.wav", nullptr },
        { "a.wav", nullptr },
        { "https://example.com/a.wav", nullptr },
    };
    for (auto& c : cases) {
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        auto path = url->filePath();
        EXPECT_EQ(path.has_value(), c.path != nullptr) << c.text;
        if (path && c.path)
            EXPECT_EQ(*path, c.path) << c.text;
    }
    // A host argument's encoded NUL stays encoded, and so is refused too.
    EXPECT_FALSE(URL::fromHostArgument("/music/a.wav%00.jpg", "/res")->filePath());
    EXPECT_EQ(URL::fromHostArgument("clip.wav", "/res")->filePath(), "/res/clip.wav");
}

TEST(URL, HostArgumentConversion)
{
    EXPECT_EQ(URL::fromHostArgument("https://x.org/v.mp4", "/res")->absoluteString(), "https://x.org/v.mp4");
    EXPECT_EQ(URL::fromHostArgument("/tmp/v%20w.mp4", "/res")->path(), "/tmp/v w.mp4");
    EXPECT_EQ(URL::fromHostArgument("clip.mp4", "/res")->path(), "/res/clip.mp4");
    // The text does not parse because of its space, so it is taken as a path relative to "/res".
    EXPECT_EQ(URL::fromHostArgument("my clip.mp4", "/res")->path(), "/res/my clip.mp4");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(URL::fromHostArgument("~/v.mp4", "/res")->path(), "/home/u/v.mp4");
    EXPECT_FALSE(URL::fromHostArgument("", "/res"));
}

TEST(Value, EqualityOrderAndDescribe)
{
    Object o { { "b", 1 }, { "a", Value(Array { true, nullptr, "x" }) } };
    o.set("b", 2.5);
    EXPECT_EQ(o.entries()[0].first, "b");
    // The replaced "b" keeps its place and shows 2.5, and the keys print in insertion order.
    EXPECT_EQ(Value(o).describe(), R"({"b":2.5,"a":[true,null,"x"]})");
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
    EXPECT_NE(Value(0), Value(false));
    // Looking up a missing key gives the shared undefined value, not an error.
    EXPECT_TRUE(Value(o)["missing"].isUndefined());
    std::string withNul("a\0b", 3);
    EXPECT_EQ(Value(withNul).asString().size(), 3u);
}

TEST(Error, DescriptionsAndFallback)
{
    auto e = Error::make("AudioProcessor", 0, "bad file");
    EXPECT_EQ(e.localizedDescription(), "bad file");
    EXPECT_STREQ(e.what(), "bad file");
    Error plain("SomeDomain", 7);
    EXPECT_NE(plain.localizedDescription().find("SomeDomain error 7"), std::string::npos);
    EXPECT_NE(e.description().find("Code=0"), std::string::npos);
}

TEST(UUID, FormatAndUniqueness)
{
    // The regex checks the version digit 4 and a variant digit from 8 to B.
    std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    auto a = makeUUIDString(), b = makeUUIDString();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
}

TEST(NotificationCenter, DeliversByNameAndRemoves)
{
    // A local center keeps these observers apart from the default center.
    NotificationCenter center;
    int hits = 0;
    auto obs = center.addObserver("ping", [&](const Notification& n) { hits += n.name == "ping"; });
    center.post("ping");
    center.post("other");
    center.removeObserver(obs, "ping");
    // After removal, this post reaches no one. Only the first "ping" counted, because "other"
    // matched no observer.
    center.post("ping");
    EXPECT_EQ(hits, 1);
}

TEST(FileManager, WriteAndRemove)
{
    // The name is joined directly to temporaryDirectory's result, and a random UUID keeps runs
    // from clashing.
    auto path = temporaryDirectory() + "tessivane-test-" + makeUUIDString();
    writeData({ 1, 2, 3 }, path);
    EXPECT_TRUE(fileExists(path));
    removeItem(path);
    EXPECT_FALSE(fileExists(path));
    // Removing a path that no longer exists is expected to throw Error.
    EXPECT_THROW(removeItem(path), Error);
}
