// Removes the background of a 12-megapixel photo (4000 x 3000 JPEG, made
// here from scikit-image's astronaut.png, public domain, as Debian's
// python3-skimage ships it, with grain added) and prints the time of the whole call, the time
// of each stage, and the peak resident memory of one call.

#include "BackgroundRemoverWorker.h"

#include "foundation/FileManager.h"
#include "foundation/URL.h"
#include "vision/DisplayImage.h"
#include "vision/Image.h"
#include "vision/ImageRequestHandler.h"
#include "vision/PersonSegmentationRequest.h"
#include "vision/RenderingContext.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/resource.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// Returns the elapsed time in milliseconds as a double, so stages shorter than a millisecond keep
// their fraction; steady_clock does not jump when the wall clock is changed.
static double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Scans /proc/self/status for the first line that starts with field and parses the number after
// it; stol skips the leading blanks and stops at the unit, so "VmRSS:   81234 kB" gives 81234.
// Returns -1 when no line matches, and that value then goes into the printed differences
// unchanged.
static long statusKB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Resets the peak resident size to the current one.
static void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// User and system time of the whole process so far.
static double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Takes the vector by value, so sorting leaves the caller's samples in order. For an even count it
// returns the upper middle value: {10, 20, 30, 40} gives 30. The vector must not be empty; rounds
// is at least 1, so each list below has at least one entry.
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One call, from the method queue's side to the settlement.
static double removeOnce(const std::string& url)
{
    // The promise is held through a shared_ptr so that both callbacks can own a copy and outlive
    // this frame if the worker calls them later. Only one of them may settle it, because a second
    // set_value throws.
    auto settled = std::make_shared<std::promise<std::string>>();
    auto future = settled->get_future();
    auto start = Clock::now();
    BackgroundRemoverWorker().removeBackground(
        url, [settled](foundation::Value v) { settled->set_value(v.asString()); },
        [settled](const std::string&, const std::string& message, const std::optional<foundation::Error>&) { settled->set_value("failed: " + message); });
    // Blocks until a callback settles, so the time covers the worker's whole asynchronous path.
    std::string result = future.get();
    double ms = msSince(start);
    if (result.rfind("file://", 0) != 0) {
        std::fprintf(stderr, "background_remover_bench: %s\n", result.c_str());
        std::exit(1);
    }
    return ms;
}

int main(int argc, char** argv)
{
    // Only "--rounds N" is read. The i + 1 < argc bound keeps argv[++i] inside the array, and
    // max(1, ...) turns 0, negative numbers and non-numbers (atoi gives 0 for these) into 1.
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));

    // The process id in the name keeps concurrent runs from overwriting each other's photo.
    auto dir = std::filesystem::temp_directory_path() / ("background-remover-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto photoPath = dir / "portrait-12mp.jpg";
    {
        cv::Mat small = cv::imread(std::string(TESSIVANE_PHOTO_DIR) + "/astronaut.png");
        if (small.empty()) {
            std::fprintf(stderr, "background_remover_bench: no astronaut.png in %s\n", TESSIVANE_PHOTO_DIR);
            return 1;
        }
        cv::Mat wide;
        // Reflects 85 columns onto each side, so a source 512 pixels wide becomes 682, and 682 /
        // 512 is close to 4 / 3 before the cubic resize.
        cv::copyMakeBorder(small, wide, 0, 0, 85, 85, cv::BORDER_REFLECT); // 4:3
        cv::Mat big;
        cv::resize(wide, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
        // Sensor-like grain, so that the photo is as hard to compress as a real one.
        cv::Mat grain(big.size(), CV_16SC3);
        // The fixed seed makes the grain, and therefore the JPEG size, the same on every run.
        cv::theRNG().state = 12345;
        cv::randn(grain, 0, 6);
        // The grain is added in signed 16-bit so that negative noise does not wrap; converting
        // back to 8-bit saturates each value to 0..255.
        big.convertTo(big, CV_16SC3);
        big += grain;
        big.convertTo(big, CV_8UC3);
        cv::imwrite(photoPath.string(), big, { cv::IMWRITE_JPEG_QUALITY, 92 });
    }
    const std::string url = foundation::URL::fileURL(photoPath.string()).absoluteString();
    std::printf("photo: 4000 x 3000 JPEG, %.1f MB\n", double(std::filesystem::file_size(photoPath)) / 1e6);

    // Peak memory of one call (the first: nothing loaded yet but the code).
    long before = statusKB("VmRSS:");
    // Resetting just before the call makes VmHWM afterwards the peak of this call alone, so peak -
    // before is its growth in kB.
    resetPeak();
    double first = removeOnce(url);
    long peak = statusKB("VmHWM:");
    std::printf("first call: %.0f ms (loads the model); peak resident %.0f MB, %.0f MB above the %.0f MB before the call\n",
        first, peak / 1024.0, (peak - before) / 1024.0, before / 1024.0);

    std::vector<double> calls;
    // Covers the user and system time of every thread, so the time per call can exceed the wall
    // time when the work runs in parallel.
    double cpuBefore = cpuMs();
    for (int i = 0; i < rounds; ++i)
        calls.push_back(removeOnce(url));
    double cpuPerCall = (cpuMs() - cpuBefore) / rounds;
    std::printf("whole call over %d rounds: median %.0f ms, best %.0f ms; processor time %.0f ms per call (all threads)\n",
        rounds, median(calls), *std::min_element(calls.begin(), calls.end()), cpuPerCall);

    // The stages, as the job runs them.
    std::vector<double> load, segment, blend, render, encode, write;
    // Each stage restarts t right after the previous sample is stored, so each sample holds one
    // step only.
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        auto image = *vision::Image::fromURL(*foundation::URL::parse(url), { .applyOrientation = true });
        load.push_back(msSince(t));
        t = Clock::now();
        auto request = std::make_shared<vision::PersonSegmentationRequest>();
        request->qualityLevel = vision::QualityLevel::Accurate;
        vision::ImageRequestHandler(image).performRequests({ request });
        segment.push_back(msSince(t));
        t = Clock::now();
        auto mask = vision::Image::fromPixelBuffer(*request->results()->front().pixelBuffer);
        // Scales the mask separately on each axis, by the image size over the mask size; a mask a
        // quarter of the photo's size in each direction gets a scale of 4 on both axes.
        auto scaled = mask.applyingTransform(vision::AffineTransform::makeScale(image.extent().width / mask.extent().width, image.extent().height / mask.extent().height));
        auto output = *image.applyingFilter("CIBlendWithMask", { { vision::InputMaskImageKey, scaled } });
        blend.push_back(msSince(t));
        t = Clock::now();
        auto bitmap = vision::RenderingContext().createBitmap(output, output.extent());
        render.push_back(msSince(t));
        t = Clock::now();
        auto png = vision::pngRepresentation(*vision::DisplayImage::withBitmap(bitmap));
        encode.push_back(msSince(t));
        t = Clock::now();
        foundation::writeData(*png, (dir / "stages.png").string());
        write.push_back(msSince(t));
        // The PNG size is printed once, from the first round.
        if (i == 0)
            std::printf("PNG: %.1f MB\n", double(png->size()) / 1e6);
    }
    std::printf("stages (median ms): load %.0f, segment %.0f, scale mask + blend %.0f, render %.0f, PNG %.0f, write %.0f\n",
        median(load), median(segment), median(blend), median(render), median(encode), median(write));

    // Removes the scratch directory and a file in the foundation temporary directory whose name is
    // the photo's name with ".png" added.
    std::filesystem::remove_all(dir);
    std::filesystem::remove(foundation::temporaryDirectory() + "portrait-12mp.jpg.png");
    return 0;
}
