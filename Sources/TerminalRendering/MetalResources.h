#pragma once

// GPU objects of the OpenGL path: textures with their own descriptor (GL knows no pixel-format
// tag of its own for what the renderer checks), buffers, and the framebuffer a surface draws into.
//
// Textures, buffers and programs live in one share group (every context of the process shares
// with Qt's global share context), but a GL name may only be deleted while one of its contexts is
// current: dropping an object queues its name, and whoever next makes a context of the group
// current deletes the queue (`deleteQueuedNames`).

#include <qopengl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLExtraFunctions;

namespace vesk {

// Both formats are stored as GL_RGBA8; the tag says in which byte order the renderer reads them
// back (bgra8Unorm: glReadPixels with GL_BGRA).
enum class MetalPixelFormat { bgra8Unorm, rgba8Unorm };

enum MetalTextureUsage : unsigned {
    shaderRead = 1,
    renderTarget = 2,
};

struct MetalTextureDescriptor {
    long width = 0;
    long height = 0;
    MetalPixelFormat pixelFormat = MetalPixelFormat::bgra8Unorm;
    unsigned usage = MetalTextureUsage::shaderRead;
    bool mipmapped = false;

    friend bool operator==(const MetalTextureDescriptor &, const MetalTextureDescriptor &) = default;
};

class MetalTexture {
public:
    // `name` 0 is a texture without GL storage (tests of the checks before any GL call).
    MetalTexture(MetalTextureDescriptor descriptor, GLuint name) : descriptor_(descriptor), name_(name) {}
    ~MetalTexture();
    MetalTexture(const MetalTexture &) = delete;
    MetalTexture &operator=(const MetalTexture &) = delete;

    const MetalTextureDescriptor &descriptor() const { return descriptor_; }
    long width() const { return descriptor_.width; }
    long height() const { return descriptor_.height; }
    MetalPixelFormat pixelFormat() const { return descriptor_.pixelFormat; }
    unsigned usage() const { return descriptor_.usage; }
    GLuint name() const { return name_; }

private:
    MetalTextureDescriptor descriptor_;
    GLuint name_;
};

class MetalBuffer {
public:
    MetalBuffer(std::size_t length, GLuint name) : length_(length), name_(name) {}
    ~MetalBuffer();
    MetalBuffer(const MetalBuffer &) = delete;
    MetalBuffer &operator=(const MetalBuffer &) = delete;

    std::size_t length() const { return length_; }
    GLuint name() const { return name_; }
    // The first `length` bytes; needs a current context of the share group. A buffer without a
    // GL name reads as its CPU copy (what a test encoder wrote into it).
    std::vector<std::uint8_t> read(std::size_t length) const;
    std::vector<std::uint8_t> &cpuContents() { return cpu_; }

private:
    std::size_t length_;
    GLuint name_;
    std::vector<std::uint8_t> cpu_;
};

// The display's side of a frame: the framebuffer a surface presents into, valid only while the
// surface draws (inside its paintGL).
struct MetalDrawable {
    GLuint framebuffer = 0;
    long width = 0;
    long height = 0;
    MetalPixelFormat pixelFormat = MetalPixelFormat::bgra8Unorm;
};

enum class GLNameKind { texture, buffer };
void queueNameDeletion(GLNameKind kind, GLuint name);
void deleteQueuedNames(QOpenGLExtraFunctions &gl);

} // namespace vesk
