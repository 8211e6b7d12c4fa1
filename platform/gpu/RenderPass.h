#pragma once
// What a render pass draws into: one colour attachment with its load action
// and clear colour. A reference object, as views hand out one per frame and
// the caller adjusts it before encoding.

#include "gpu/Texture.h"
#include "gpu/Types.h"

#include <array>
#include <memory>

namespace gpu {

struct RenderPassColorAttachment {
    std::shared_ptr<Texture> texture;
    LoadAction loadAction = LoadAction::Clear;
    ClearColor clearColor {};
};

struct RenderPassDescriptor {
    std::array<RenderPassColorAttachment, 1> colorAttachments;
};

}
