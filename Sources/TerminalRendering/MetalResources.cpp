/*
 * Collects the names of dropped textures and buffers in one process-wide list behind a mutex, and
 * copies buffer contents back to the CPU. Destructors only append to the list; GL storage is freed
 * when deleteQueuedNames runs with a current context.
 */
#include "MetalResources.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <cstring>
#include <mutex>

#include "MetalContext.h"

namespace vesk {

namespace {

struct QueuedNames {
    std::mutex mutex;
    std::vector<GLuint> textures;
    std::vector<GLuint> buffers;
};

// Never destroyed: textures held by statics are dropped after every other static is gone.
QueuedNames &queuedNames() {
    static auto *names = new QueuedNames;
    return *names;
}

} // namespace

void queueNameDeletion(GLNameKind kind, GLuint name) {
    // Objects without GL storage have nothing to delete.
    if (name == 0) return;
    auto &names = queuedNames();
    std::lock_guard guard(names.mutex);
    (kind == GLNameKind::texture ? names.textures : names.buffers).push_back(name);
}

// Swaps the lists out under the lock and calls GL after releasing it, so a destructor on another
// thread never waits for the driver.
void deleteQueuedNames(QOpenGLExtraFunctions &gl) {
    std::vector<GLuint> textures;
    std::vector<GLuint> buffers;
    {
        auto &names = queuedNames();
        std::lock_guard guard(names.mutex);
        textures.swap(names.textures);
        buffers.swap(names.buffers);
    }
    if (!textures.empty()) gl.glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    if (!buffers.empty()) gl.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

MetalTexture::~MetalTexture() { queueNameDeletion(GLNameKind::texture, name_); }

MetalBuffer::~MetalBuffer() { queueNameDeletion(GLNameKind::buffer, name_); }

std::vector<std::uint8_t> MetalBuffer::read(std::size_t length) const {
    // A request beyond the buffer is shortened, so the result can be smaller than asked for.
    length = std::min(length, length_);
    if (name_ == 0) {
        std::vector<std::uint8_t> bytes(length, 0);
        // The CPU copy may be shorter than the buffer; the remainder stays zero.
        std::memcpy(bytes.data(), cpu_.data(), std::min(length, cpu_.size()));
        return bytes;
    }
    std::optional<MetalContext::Current> current;
    // Borrows the shared context only if the thread has none, and keeps it until the function
    // returns.
    if (QOpenGLContext::currentContext() == nullptr) current.emplace(MetalContext::shared());
    auto *gl = QOpenGLContext::currentContext()->extraFunctions();
    std::vector<std::uint8_t> bytes(length, 0);
    gl->glBindBuffer(GL_COPY_READ_BUFFER, name_);
    // If mapping fails, the zeroed bytes are returned without an error.
    if (const void *mapped = gl->glMapBufferRange(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT)) {
        std::memcpy(bytes.data(), mapped, length);
        gl->glUnmapBuffer(GL_COPY_READ_BUFFER);
    }
    gl->glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

} // namespace vesk
