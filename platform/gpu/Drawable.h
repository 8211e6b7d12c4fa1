#pragma once
// A drawable: a texture that a view shows once it has been presented.
// Presentation happens on the command queue's completion thread, after the
// command buffer that scheduled it has finished.

#include "gpu/Texture.h"

#include <functional>
#include <memory>

namespace gpu {

class Drawable {
public:
    using PresentHandler = std::function<void(Drawable&)>;

    // `onPresent` runs when the drawable is presented (completion thread).
    Drawable(std::shared_ptr<Texture> texture, PresentHandler onPresent)
        : m_texture(std::move(texture)), m_onPresent(std::move(onPresent)) { }

    const std::shared_ptr<Texture>& texture() const { return m_texture; }
    bool isPresented() const { return m_presented; }

    // Called by the command buffer that scheduled the presentation. A
    // drawable is presented at most once.
    void present()
    {
        if (m_presented)
            return;
        m_presented = true;
        if (m_onPresent)
            m_onPresent(*this);
    }

private:
    std::shared_ptr<Texture> m_texture;
    PresentHandler m_onPresent;
    bool m_presented = false;
};

}
