/*
 * Hands out drawables whose textures come from a bounded list of slots in the shared State.
 * nextDrawable picks or makes a texture under State's mutex, waits on its condition variable while
 * every slot is busy, and marks the chosen slot in use. The returned PooledDrawable owns a Lease
 * whose destructor clears that mark and wakes the waiters. The lease reaches State through a weak
 * pointer, so a drawable that outlives the pool releases nothing.
 */
#include "gpu/DrawablePool.h"

#include "foundation/Error.h"

namespace gpu {

namespace {

// A drawable that gives its texture back to the pool when the last
// reference to it goes (after presentation and the frame that used it).
class PooledDrawable : public Drawable {
public:
    struct Lease {
        std::weak_ptr<void> state;
        std::function<void()> release;
        // Runs when the drawable itself is destroyed, so a slot stays busy for as long as anyone
        // holds the drawable.
        ~Lease()
        {
            if (release)
                release();
        }
    };
    PooledDrawable(std::shared_ptr<Texture> texture, PresentHandler onPresent, std::function<void()> release)
        : Drawable(std::move(texture), std::move(onPresent))
    {
        m_lease.release = std::move(release);
    }

private:
    Lease m_lease;
};

}

// A capacity of 0 is raised to 1, so pick can always add at least one slot.
DrawablePool::DrawablePool(std::shared_ptr<Device> device, size_t capacity)
    : m_device(std::move(device))
    , m_capacity(capacity == 0 ? 1 : capacity)
    , m_state(std::make_shared<State>())
{
}

std::shared_ptr<Drawable> DrawablePool::nextDrawable(int width, int height, Drawable::PresentHandler onPresent, std::chrono::milliseconds timeout)
{
    if (width <= 0 || height <= 0 || width > Texture::maxDimension || height > Texture::maxDimension)
        return nullptr;
    std::unique_lock lock(m_state->mutex);
    size_t chosen = SIZE_MAX;
    bool failed = false;
    // Turns a texture failure into a null result plus the failed flag, so nextDrawable keeps its
    // promise not to throw.
    auto make = [&]() -> std::shared_ptr<Texture> {
        try {
            return m_device->makeTexture({ PixelFormat::BGRA8Unorm, width, height });
        } catch (const foundation::Error&) {
            failed = true;
            return nullptr;
        }
    };
    // Tries a free slot of the same size first, then a new slot while under capacity, then a free
    // slot of another size that gets a new texture. A failed make returns true so the wait ends at
    // once instead of retrying.
    auto pick = [&] {
        for (size_t i = 0; i < m_state->slots.size(); ++i) {
            auto& s = m_state->slots[i];
            if (!s.inUse && s.texture->width() == width && s.texture->height() == height) {
                chosen = i;
                return true;
            }
        }
        if (m_state->slots.size() < m_capacity) {
            auto texture = make();
            if (!texture)
                return true;
            m_state->slots.push_back({ std::move(texture), false });
            chosen = m_state->slots.size() - 1;
            return true;
        }
        for (size_t i = 0; i < m_state->slots.size(); ++i) {
            auto& s = m_state->slots[i];
            if (!s.inUse) {
                // A resized view: the free texture of the old size is replaced.
                auto texture = make();
                if (!texture)
                    return true;
                s.texture = std::move(texture);
                chosen = i;
                return true;
            }
        }
        return false;
    };
    // wait_for calls pick before blocking and again after each notification; false means the
    // timeout passed with every slot busy.
    if (!m_state->released.wait_for(lock, timeout, pick) || failed)
        return nullptr;
    auto& slot = m_state->slots[chosen];
    slot.inUse = true;
    std::weak_ptr<State> weakState = m_state;
    auto texture = slot.texture;
    // The lease finds its slot by texture pointer rather than by index.
    return std::make_shared<PooledDrawable>(texture, std::move(onPresent), [weakState, texture] {
        auto state = weakState.lock();
        if (!state)
            return;
        {
            std::lock_guard guard(state->mutex);
            for (auto& s : state->slots) {
                if (s.texture == texture)
                    s.inUse = false;
            }
        }
        state->released.notify_all();
    });
}

}
