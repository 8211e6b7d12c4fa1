// What the extractor makes of each way an export session can end, including
// states that a completion should never see.

#include "AudioExtractor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using Status = av::AssetExportSession::Status;

namespace {

// Builds an M4A export session for the URL, with no output type or URL set.
std::shared_ptr<av::AssetExportSession> sessionFor(const std::string& url)
{
    return av::AssetExportSession::create(av::Asset::assetWithURL(*foundation::URL::parse(url)), av::AssetExportSession::PresetAppleM4A);
}

// Runs the session to its end and hands its completion to the extractor.
ExtractionOutcome completionOf(const std::shared_ptr<av::AssetExportSession>& session, const foundation::URL& output)
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ExtractionOutcome> outcome;
    // The outcome is set under the mutex, so the waiting thread's predicate sees it.
    auto handler = [&](const ExtractionOutcome& result) {
        std::lock_guard lock(mutex);
        outcome = result;
        done.notify_all();
    };
    session->exportAsynchronously([session, handler, output] { AudioExtractor::exportCompletion(session, handler, output); });
    std::unique_lock lock(mutex);
    // EXPECT rather than ASSERT, because this function returns a value. On a 30 s timeout it falls
    // back to a "no completion" error, which the caller's checks then reject.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value(); }));
    return outcome.value_or(AudioExtractor::moduleError("no completion"));
}

std::string messageOf(const ExtractionOutcome& outcome)
{
    const auto* error = std::get_if<foundation::Error>(&outcome);
    // A URL outcome reads as "success", so error messages can be compared as plain strings.
    return error ? error->localizedDescription() : "success";
}

}

TEST(AudioExtractor, EveryEndOfTheSessionGivesAnOutcome)
{
    auto output = foundation::URL::fileURL("/nonexistent-dir/out.m4a");

    // Never exported: still unknown.
    auto idle = sessionFor("file:///nonexistent.mp4");
    std::optional<ExtractionOutcome> fromIdle;
    // A session that was never exported ends up in the fall-through branch and gets the generic
    // message.
    AudioExtractor::exportCompletion(idle, [&](const ExtractionOutcome& o) { fromIdle = o; }, output);
    ASSERT_TRUE(fromIdle);
    EXPECT_EQ(messageOf(*fromIdle), "Audio extraction failed");

    // Failed with the session's own error, passed on unchanged.
    auto failed = sessionFor("file:///nonexistent.mp4");
    failed->setOutputFileType(av::AssetExportSession::FileTypeAppleM4A);
    failed->setOutputURL(output);
    auto failure = completionOf(failed, output);
    // The input file does not exist, so the export fails with an error of the session's own
    // domain.
    ASSERT_EQ(failed->status(), Status::Failed);
    const auto* error = std::get_if<foundation::Error>(&failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), av::AssetErrorDomain);
    EXPECT_EQ(error->localizedDescription(), failed->error()->localizedDescription());

    // Cancelled without an error.
    auto cancelled = sessionFor("file:///nonexistent.mp4");
    // Cancelled before any export: the completion sees Cancelled with no session error, which
    // gives the generic message.
    cancelled->cancelExport();
    auto cancellation = completionOf(cancelled, output);
    ASSERT_EQ(cancelled->status(), Status::Cancelled);
    EXPECT_EQ(messageOf(cancellation), "Audio extraction failed");
}

TEST(AudioExtractor, TextThatIsNoURLFailsAtOnce)
{
    std::optional<ExtractionOutcome> outcome;
    AudioExtractor().extractAudio("not a url", [&](const ExtractionOutcome& o) { outcome = o; });
    ASSERT_TRUE(outcome);
    const auto& error = std::get<foundation::Error>(*outcome);
    EXPECT_EQ(error.domain(), AudioExtractor::ErrorDomain);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), "Invalid video URL");
    // Exactly one entry: the localized description key.
    EXPECT_EQ(error.userInfo().size(), 1u);
}
