#pragma once
// Hands out drawables for a view from a small set of textures. A texture is
// reused only after its last drawable is gone, so a frame never draws into
// one that a frame still in flight uses. Any thread.

#include "gpu/Device.h"
#include "gpu/Drawable.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace gpu {

class DrawablePool {
public:
    DrawablePool(std::shared_ptr<Device> device, size_t capacity = 3);

    // A drawable of the given pixel size, waiting up to `timeout` for a free
    // texture; null when none came free, the size is empty or larger than a
    // texture can be, or its memory cannot be had. Never throws: views ask
    // for drawables from platform callbacks.
    std::shared_ptr<Drawable> nextDrawable(int width, int height, Drawable::PresentHandler onPresent,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

private:
    struct Slot {
        std::shared_ptr<Texture> texture;
        bool inUse = false;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        std::vector<Slot> slots;
    };
    std::shared_ptr<Device> m_device;
    size_t m_capacity;
    std::shared_ptr<State> m_state;
};

}
