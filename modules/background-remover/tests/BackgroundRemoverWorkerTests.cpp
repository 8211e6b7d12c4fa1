// The background remover's worker against real photos: scikit-image's sample
// data as Debian's python3-skimage ships it, astronaut.png (Eileen Collins,
// NASA, public domain) and rocket.jpg (a Falcon 9 launch pad at dusk, SpaceX,
// public domain). The rotated JPEG is made here, with an EXIF orientation tag.

#include "BackgroundRemoverWorker.h"

#include "foundation/URL.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Photos come from the directory named by TESSIVANE_PHOTOS when it is set, and from the
// scikit-image data folder otherwise.
std::string photo(const char* name)
{
    const char* dir = std::getenv("TESSIVANE_PHOTOS");
    return std::string(dir ? dir : "/usr/lib/python3/dist-packages/skimage/data") + "/" + name;
}

std::string fileURL(const fs::path& path) { return foundation::URL::fileURL(path.string()).absoluteString(); }

// One settlement: resolved with the output URL, or rejected with a code, message and error. It
// also records the thread that settled it, which the tests compare with the caller's thread.
struct Settlement {
    bool resolved { false };
    std::string url;            // when resolved
    std::string code, message;  // when rejected
    std::optional<foundation::Error> error;
    std::thread::id thread;
};

// One call: what the worker did before it returned, and how the promise settled.
struct Call {
    // Both callbacks share the promise, so it outlives this Call if the job settles late. promise
    // must be declared before future, which is taken from it during member initialisation.
    std::shared_ptr<std::promise<Settlement>> promise = std::make_shared<std::promise<Settlement>>();
    std::future<Settlement> future = promise->get_future();
    // Taken while the Call is being built, which is on the test's thread, the same thread that
    // calls removeBackground.
    std::thread::id caller = std::this_thread::get_id();

    explicit Call(std::optional<std::string> uri)
    {
        // The worker lives only for the submission. A job that is still running reaches the test
        // only through the promise the callbacks hold.
        BackgroundRemoverWorker worker;
        auto settled = promise;
        worker.removeBackground(
            std::move(uri),
            [settled](foundation::Value value) {
                Settlement s;
                s.resolved = true;
                // A resolve with anything other than a string leaves url empty, which then fails
                // the URL checks.
                s.url = value.isString() ? value.asString() : "";
                s.thread = std::this_thread::get_id();
                settled->set_value(std::move(s));
            },
            [settled](const std::string& code, const std::string& message, const std::optional<foundation::Error>& error) {
                Settlement s;
                s.code = code, s.message = message, s.error = error;
                s.thread = std::this_thread::get_id();
                settled->set_value(std::move(s));
            });
    }
    // A zero-length wait tells, without blocking, whether the promise had already settled when the
    // constructor returned.
    bool settledBeforeReturn() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    Settlement wait()
    {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }
};

// IMREAD_UNCHANGED keeps the alpha channel, so the worker's PNG comes back as CV_8UC4.
cv::Mat readPNG(const std::string& url)
{
    auto parsed = foundation::URL::parse(url);
    EXPECT_TRUE(parsed && parsed->isFileURL()) << url;
    return cv::imread(parsed->path(), cv::IMREAD_UNCHANGED);
}

// One folder per test process, made on first use, with subfolders a and b for the same-name test.
fs::path scratch()
{
    static fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("background-remover-tests-" + std::to_string(::getpid()));
        fs::create_directories(d / "a");
        fs::create_directories(d / "b");
        return d;
    }();
    return dir;
}

// The directory the worker is expected to write to: TMPDIR with a trailing slash, or "/tmp/" when
// TMPDIR is unset or empty, so "/var/tmp" becomes "/var/tmp/".
std::string temporaryDirectory()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    return dir.back() == '/' ? dir : dir + "/";
}

}

TEST(BackgroundRemover, RejectsBadURLsAndUnloadableImagesBeforeReturning)
{
    // The file has an image extension but text inside, so only decoding can reject it.
    auto notImage = scratch() / "notes.jpg";
    std::ofstream(notImage) << "not an image";
    struct Case {
        std::optional<std::string> uri;
        long code;
        const char* message;
    } cases[] = {
        { std::nullopt, 3, "Invalid URL" },
        { "", 3, "Invalid URL" },
        { "not a url", 3, "Invalid URL" },
        { "file:///no/such/photo.jpg", 4, "Unable to load image" },
        { fileURL(notImage), 4, "Unable to load image" },
        { photo("astronaut.png"), 4, "Unable to load image" }, // a plain path is not a file URL
        { "https://127.0.0.1/astronaut.png", 4, "Unable to load image" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.value_or("(none)"));
        Call call(c.uri);
        // Each of these must already be rejected when removeBackground returns, and on the calling
        // thread.
        ASSERT_TRUE(call.settledBeforeReturn());
        Settlement s = call.wait();
        EXPECT_FALSE(s.resolved);
        EXPECT_EQ(s.thread, call.caller);
        EXPECT_EQ(s.code, "BackgroundRemover");
        EXPECT_EQ(s.message, c.message);
        ASSERT_TRUE(s.error);
        EXPECT_EQ(s.error->domain(), "BackgroundRemover");
        EXPECT_EQ(s.error->code(), c.code);
        EXPECT_TRUE(s.error->userInfo().empty());
    }
}

TEST(BackgroundRemover, KeepsThePersonOpaqueAndTheBackgroundTransparent)
{
    Call call(fileURL(photo("astronaut.png")));
    Settlement s = call.wait();
    ASSERT_TRUE(s.resolved) << s.message;
    // A success settles from the job on the global queue, never on the test thread.
    EXPECT_NE(s.thread, call.caller);
    // The output is the input's file name with ".png" appended, in the temporary directory:
    // astronaut.png becomes astronaut.png.png.
    EXPECT_EQ(s.url, fileURL(temporaryDirectory() + "astronaut.png.png"));

    cv::Mat out = readPNG(s.url);
    cv::Mat original = cv::imread(photo("astronaut.png"));
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), original.size());
    std::vector<cv::Mat> channels;
    cv::split(out, channels);
    const cv::Mat& alpha = channels[3];
    // Face and suit opaque with the photo's own colours; the wall at the top right transparent.
    EXPECT_GT(cv::mean(alpha(cv::Rect(180, 60, 80, 80)))[0], 250) << "face";
    EXPECT_GT(cv::mean(alpha(cv::Rect(80, 300, 120, 120)))[0], 250) << "suit";
    EXPECT_LT(cv::mean(alpha(cv::Rect(400, 0, 112, 60)))[0], 5) << "wall";
    // opaque marks pixels whose alpha is exactly 255. The infinity norm over that mask is zero
    // only if every one of them keeps the original BGR values exactly.
    cv::Mat colour, opaque = alpha == 255;
    cv::cvtColor(out, colour, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(colour, original, cv::NORM_INF, opaque), 0);
    // Partly covered pixels exist only along the outline.
    EXPECT_LT(cv::countNonZero((alpha > 10) & (alpha < 245)), int(alpha.total() / 10));
}

TEST(BackgroundRemover, ALandscapeIsMostlyRemoved)
{
    Settlement s = Call(fileURL(photo("rocket.jpg"))).wait();
    ASSERT_TRUE(s.resolved) << s.message;
    cv::Mat out = readPNG(s.url);
    std::vector<cv::Mat> channels;
    cv::split(out, channels);
    // Fewer than one pixel in a hundred may be more than half opaque; for 640 by 427 pixels that
    // is under 2732.
    EXPECT_LT(cv::countNonZero(channels[3] > 127), int(out.total() / 100));
}

TEST(BackgroundRemover, TurnsARotatedPhotoUpright)
{
    // Stored sideways (427 wide, 640 high) with orientation 6: upright it is 640 x 427.
    cv::Mat upright = cv::imread(photo("astronaut.png"))(cv::Rect(0, 0, 512, 400)).clone();
    // Turning the 512 by 400 crop a quarter turn counterclockwise stores it 400 wide and 512 high;
    // only the orientation tag turns it back.
    cv::Mat stored;
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    std::vector<uint8_t> jpeg;
    cv::imencode(".jpg", stored, jpeg, { cv::IMWRITE_JPEG_QUALITY, 95 });
    const std::vector<uint8_t> app1 = { 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0 };
    // The segment goes right after the JPEG's two-byte start-of-image marker, ahead of every
    // segment the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    auto path = scratch() / "sideways.jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));

    Settlement s = Call(fileURL(path)).wait();
    ASSERT_TRUE(s.resolved) << s.message;
    EXPECT_EQ(s.url, fileURL(temporaryDirectory() + "sideways.jpg.png"));
    cv::Mat out = readPNG(s.url);
    // Upright again: the output has the crop's 512 by 400 size, not the stored 400 by 512.
    ASSERT_EQ(out.size(), cv::Size(512, 400));
    std::vector<cv::Mat> channels;
    cv::split(out, channels);
    EXPECT_GT(cv::mean(channels[3](cv::Rect(180, 60, 80, 80)))[0], 250) << "her face, upright at the top";
    EXPECT_LT(cv::mean(channels[3](cv::Rect(400, 0, 112, 60)))[0], 5) << "the wall";
}

TEST(BackgroundRemover, SameNamesWriteTheSameFileFromJobsSideBySide)
{
    // Two different photos, both called same.png, in two folders; and one of them twice.
    fs::copy_file(photo("astronaut.png"), scratch() / "a" / "same.png", fs::copy_options::overwrite_existing);
    fs::copy_file(photo("rocket.jpg"), scratch() / "b" / "same.png", fs::copy_options::overwrite_existing);
    std::vector<std::unique_ptr<Call>> calls;
    // All three jobs are submitted before any wait, so they can run side by side and write the
    // same output path.
    for (auto folder : { "a", "b", "a" })
        calls.push_back(std::make_unique<Call>(fileURL(scratch() / folder / "same.png")));
    std::string expected = fileURL(temporaryDirectory() + "same.png.png");
    for (auto& call : calls) {
        Settlement s = call->wait();
        ASSERT_TRUE(s.resolved) << s.message;
        // Every call resolves with the same URL, because the output name comes only from the
        // input's file name.
        EXPECT_EQ(s.url, expected);
    }
    // Whichever wrote last, the file is one whole PNG of one of the photos.
    cv::Mat out = readPNG(expected);
    // The file must have the full size of one of the two photos: 512 by 512 for the astronaut or
    // 640 by 427 for the rocket.
    EXPECT_TRUE(out.size() == cv::Size(512, 512) || out.size() == cv::Size(640, 427)) << out.size();
}

TEST(BackgroundRemover, AFailedWriteRejectsWithTheSystemsError)
{
    // TMPDIR is saved so it can be put back afterwards, or unset again if it was unset.
    const char* saved = std::getenv("TMPDIR");
    std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", (scratch() / "no-such-folder").c_str(), 1);
    Settlement s = Call(fileURL(photo("astronaut.png"))).wait();
    // TMPDIR is restored before any assertion, so a failing ASSERT cannot return with it still
    // changed.
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(s.resolved);
    EXPECT_EQ(s.code, "BackgroundRemover");
    EXPECT_EQ(s.message, "Error removing background");
    ASSERT_TRUE(s.error);
    // The error is the system's own error from the write, so its domain is not the module's.
    EXPECT_NE(s.error->domain(), "BackgroundRemover");
    EXPECT_FALSE(s.error->localizedDescription().empty());
}
