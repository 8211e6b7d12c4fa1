#include "PersonSegmentationRequest.h"

#include "ImagePixels.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <mutex>
#include <vector>

#ifndef TESSIVANE_VISION_MODEL_PATH
#define TESSIVANE_VISION_MODEL_PATH ""
#endif

namespace vision {

namespace {

constexpr const char* ModelFileName = "person_segmentation.onnx";
constexpr int ModelInputSize = 256;

// Loaded networks, lent to one request at a time: a network is not safe to
// run from two threads, and loading one for every request costs time.
class NetworkPool {
public:
    // Requests hold the pool while they run, so that it outlives them even
    // when the process ends with a request under way.
    static std::shared_ptr<NetworkPool> shared()
    {
        static const auto pool = std::make_shared<NetworkPool>();
        return pool;
    }

    cv::dnn::Net take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                cv::dnn::Net net = std::move(m_idle.back());
                m_idle.pop_back();
                return net;
            }
        }
        std::string path = personSegmentationModelPath();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw visionError(VisionErrorCode::InvalidModel, "The person segmentation model is missing: " + path);
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
            if (net.empty())
                throw visionError(VisionErrorCode::InvalidModel, "The person segmentation model could not be loaded: " + path);
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            return net;
        } catch (const cv::Exception& e) {
            throw visionError(VisionErrorCode::InvalidModel, "The person segmentation model could not be loaded: " + std::string(e.what()));
        }
    }

    void giveBack(cv::dnn::Net net)
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(net));
    }

private:
    std::mutex m_mutex;
    std::vector<cv::dnn::Net> m_idle;
};

// The image as the network's input: 256x256 RGB in [0, 1], NCHW. The image
// is stretched; the mask is stretched back by the caller.
cv::Mat inputBlob(const Image& image)
{
    const cv::Mat& pixels = image.pixels().mat;
    cv::Mat small = pixels;
    // A big photo comes down to four times the input bilinearly, then by
    // exact 4x4 averages: as smooth as averaging all of it, for less work.
    if (pixels.cols > 4 * ModelInputSize && pixels.rows > 4 * ModelInputSize)
        cv::resize(pixels, small, cv::Size(4 * ModelInputSize, 4 * ModelInputSize), 0, 0, cv::INTER_LINEAR);
    cv::resize(small, small, cv::Size(ModelInputSize, ModelInputSize), 0, 0, cv::INTER_AREA);
    cv::Mat rgb;
    cv::cvtColor(small, rgb, small.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_BGRA2RGB);
    return cv::dnn::blobFromImage(rgb, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

}

std::string personSegmentationModelPath()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / ModelFileName;
        if (std::filesystem::is_regular_file(beside, ec))
            return beside.string();
    }
    return TESSIVANE_VISION_MODEL_PATH;
}

void PersonSegmentationRequest::perform(const Image& image)
{
    m_results.reset();
    if (outputPixelFormat != PixelFormat::OneComponent8)
        throw visionError(VisionErrorCode::InvalidFormat, "The output pixel format is not supported");

    cv::Mat blob = inputBlob(image);
    std::shared_ptr<NetworkPool> pool = NetworkPool::shared();
    cv::dnn::Net net = pool->take();
    // A network whose run throws is dropped, not lent again.
    net.setInput(blob);
    cv::Mat output = net.forward();
    pool->giveBack(std::move(net));

    // [1, 1, H, W] probabilities -> one 8-bit component.
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1)
        throw visionError(VisionErrorCode::OperationFailed, "The segmentation gave an output of an unexpected shape");
    const int height = output.size[2], width = output.size[3];
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::OneComponent8, width, height);
    cv::Mat probabilities(height, width, CV_32F, output.ptr<float>());
    cv::Mat mask(height, width, CV_8UC1, buffer->baseAddress(), buffer->bytesPerRow());
    probabilities.convertTo(mask, CV_8U, 255.0); // rounds and saturates

    m_results = std::vector<PixelBufferObservation> { PixelBufferObservation { std::move(buffer), 1.0f } };
}

}
