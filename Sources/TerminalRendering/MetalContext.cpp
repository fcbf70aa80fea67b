/*
 * Issues OpenGL calls behind Metal-named interfaces and owns the context that the shared GPU
 * objects are first made in. `shared` builds that context once, with its program, sampler, queue
 * and white texture. A job then runs makeCommandBuffer, its passes and commit, with a context of
 * the share group current throughout; commit leaves a fence in the command buffer for later
 * polling. Textures, buffers, the program and the sampler are visible in the whole group, but
 * framebuffers and vertex arrays are not, so passes make those on the spot and delete them again.
 */
#include "MetalContext.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>

#include <cstddef>
#include <variant>

#include "TerminalRenderError.h"

namespace vesk {

namespace {

// Positions go to clip space without a matrix, so vertices must already lie in -1 to 1 to be
// visible. Locations 0, 1 and 2 must agree with bindVertexLayout.
constexpr const char *vertexSource = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
out vec2 fragmentUV;
out vec4 fragmentColor;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    fragmentUV = uv;
    fragmentColor = color;
}
)";

// The texel is multiplied by the vertex color, so a white texel (1, 1, 1, 1) yields the plain
// color. The product must be premultiplied, because the blend function adds it unscaled.
constexpr const char *fragmentSource = R"(#version 330 core
uniform sampler2D quadTexture;
in vec2 fragmentUV;
in vec4 fragmentColor;
out vec4 result;
void main() {
    result = texture(quadTexture, fragmentUV) * fragmentColor;
}
)";

// Dereferences the current context unchecked: callers need one current.
QOpenGLExtraFunctions &currentFunctions() { return *QOpenGLContext::currentContext()->extraFunctions(); }

// The pointers are byte offsets into whichever buffer is bound to GL_ARRAY_BUFFER at this moment.
// Call it after every buffer change, with a vertex array bound.
void bindVertexLayout(QOpenGLExtraFunctions &gl) {
    constexpr auto stride = static_cast<GLsizei>(sizeof(RenderVertex));
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(offsetof(RenderVertex, position)));
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(offsetof(RenderVertex, uv)));
    gl.glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(offsetof(RenderVertex, color)));
}

// The state a pass relies on; a QOpenGLWidget's context may come with Qt's own left behind.
void prepareDrawingState(QOpenGLExtraFunctions &gl, const MetalPipeline &pipeline, long width, long height) {
    gl.glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // The scissor test and the color mask limit glClear as well as draws, so this function has to
    // run before clearTo.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glEnable(GL_BLEND);
    // For example, red 0.5 with alpha 0.5 over opaque white gives red 0.5 + 1 * 0.5 = 1 and green
    // 0 + 1 * 0.5 = 0.5.
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied source-over
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glUseProgram(pipeline.program);
    gl.glActiveTexture(GL_TEXTURE0);
    // A bound sampler object overrides the filter and wrap settings of the texture on that unit,
    // which is why makeTexture sets none.
    gl.glBindSampler(0, pipeline.sampler);
}

// A clear replaces pixels without blending, so the color given here must be premultiplied too.
void clearTo(QOpenGLExtraFunctions &gl, const MetalClearColor &clear) {
    gl.glClearColor(static_cast<GLfloat>(clear[0]), static_cast<GLfloat>(clear[1]), static_cast<GLfloat>(clear[2]),
                    static_cast<GLfloat>(clear[3]));
    gl.glClear(GL_COLOR_BUFFER_BIT);
}

// A framebuffer over one texture, made in the drawing context (framebuffers are not shared).
class TextureFramebuffer {
public:
    // Leaves the framebuffer bound; `complete` and the calls of the pass rely on that binding.
    TextureFramebuffer(QOpenGLExtraFunctions &gl, GLenum binding, GLuint texture) : gl_(gl), binding_(binding) {
        gl_.glGenFramebuffers(1, &name_);
        gl_.glBindFramebuffer(binding_, name_);
        gl_.glFramebufferTexture2D(binding_, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    ~TextureFramebuffer() {
        gl_.glBindFramebuffer(binding_, 0);
        gl_.glDeleteFramebuffers(1, &name_);
    }
    // Tests whatever is bound at `binding_`, so ask before anything else is bound there.
    bool complete() const { return gl_.glCheckFramebufferStatus(binding_) == GL_FRAMEBUFFER_COMPLETE; }

private:
    QOpenGLExtraFunctions &gl_;
    GLenum binding_;
    GLuint name_ = 0;
};

// The core profile refuses to draw without a vertex array. It records the attribute pointers, so
// it has to exist before bindVertexLayout runs.
class VertexArray {
public:
    explicit VertexArray(QOpenGLExtraFunctions &gl) : gl_(gl) {
        gl_.glGenVertexArrays(1, &name_);
        gl_.glBindVertexArray(name_);
        for (GLuint attribute = 0; attribute < 3; ++attribute) gl_.glEnableVertexAttribArray(attribute);
    }
    ~VertexArray() {
        gl_.glBindVertexArray(0);
        gl_.glDeleteVertexArrays(1, &name_);
    }

private:
    QOpenGLExtraFunctions &gl_;
    GLuint name_ = 0;
};

// The passes of a job as GL calls in whichever context of the share group is current (the
// surface's inside its paintGL, the process context for captures).
class OpenGLCommandQueue final : public MetalCommandQueue {
public:
    explicit OpenGLCommandQueue(QOpenGLContext *context) : context_(context) {}

    std::shared_ptr<MetalCommandBuffer> makeCommandBuffer() override {
        QOpenGLContext *current = QOpenGLContext::currentContext();
        // Textures and buffers of the process exist only within the share group; in any other
        // context their names would mean nothing or something else.
        if (current == nullptr || !current->isValid() || !QOpenGLContext::areSharing(current, context_)) return nullptr;
        auto &gl = currentFunctions();
        deleteQueuedNames(gl);
        while (gl.glGetError() != GL_NO_ERROR) {
        } // what was raised before this job is not its failure
        return std::make_shared<MetalCommandBuffer>();
    }

    // Batches are drawn in order, later ones blending over earlier ones. With `loadExisting` the
    // target keeps its pixels, which lets a job redraw only part of a frame; otherwise `clear`
    // fills it first. Returns false, with nothing drawn, when the target cannot be rendered to.
    bool renderPass(MetalCommandBuffer &, const MetalPipeline &pipeline, const MetalTexture &target, bool loadExisting,
                    const MetalClearColor &clear, std::span<const MetalBatch> batches) override {
        auto &gl = currentFunctions();
        TextureFramebuffer framebuffer(gl, GL_FRAMEBUFFER, target.name());
        if (!framebuffer.complete()) return false;
        prepareDrawingState(gl, pipeline, target.width(), target.height());
        if (!loadExisting) clearTo(gl, clear);
        VertexArray vertices(gl);
        for (const MetalBatch &batch : batches) {
            // The vertex array is reused for all batches, so its pointers are set again for each
            // buffer.
            gl.glBindBuffer(GL_ARRAY_BUFFER, batch.buffer->name());
            bindVertexLayout(gl);
            gl.glBindTexture(GL_TEXTURE_2D, batch.texture->name());
            gl.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.count));
        }
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return true;
    }

    // Draws into a framebuffer that belongs to the caller: it is neither created nor deleted here
    // and stays bound on return.
    bool presentPass(MetalCommandBuffer &, const MetalPipeline &pipeline, const MetalTexture &source,
                     const MetalDrawable &drawable, const MetalClearColor &clear,
                     std::span<const RenderVertex, 6> quad) override {
        auto &gl = currentFunctions();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, drawable.framebuffer);
        if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        prepareDrawingState(gl, pipeline, drawable.width, drawable.height);
        clearTo(gl, clear);
        VertexArray vertices(gl);
        GLuint buffer = 0;
        gl.glGenBuffers(1, &buffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // The core profile cannot read vertices from client memory, so even six of them go through
        // a buffer.
        gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(quad.size_bytes()), quad.data(), GL_STREAM_DRAW);
        bindVertexLayout(gl);
        gl.glBindTexture(GL_TEXTURE_2D, source.name());
        gl.glDrawArrays(GL_TRIANGLES, 0, 6);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl.glDeleteBuffers(1, &buffer); // GL keeps it until the draw is done
        return true;
    }

    // Starts a copy into `buffer` and returns without the pixels: they may be read once the job's
    // fence has signalled. The texture's row 0 comes first.
    bool readbackPass(MetalCommandBuffer &, const MetalTexture &source, MetalBuffer &buffer,
                      std::size_t bytesPerRow) override {
        auto &gl = currentFunctions();
        TextureFramebuffer framebuffer(gl, GL_READ_FRAMEBUFFER, source.name());
        if (!framebuffer.complete()) return false;
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer.name());
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL counts the row length in pixels of 4 bytes: 1024 bytes per row become 256 pixels, so
        // a 250 pixel wide image leaves 24 bytes unused after each row. `bytesPerRow` must be a
        // multiple of 4.
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / 4));
        // With a pack buffer bound, the last argument is an offset into it, here 0, and not a
        // pointer.
        gl.glReadPixels(0, 0, static_cast<GLsizei>(source.width()), static_cast<GLsizei>(source.height()), GL_BGRA,
                        GL_UNSIGNED_BYTE, nullptr);
        // Pixel store settings outlast the pass and would change the layout of later reads in this
        // context.
        gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return true;
    }

    // Must be called in the context that issued the passes, because errors and unflushed commands
    // belong to one context.
    void commit(MetalCommandBuffer &command) override {
        auto &gl = currentFunctions();
        // GL may hold several error flags and returns one per call, so they are drained; a single
        // one fails the job.
        bool failed = false;
        while (gl.glGetError() != GL_NO_ERROR) failed = true;
        GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // The flush must follow the fence. A poll from another context flushes only its own
        // commands, so an unflushed fence might never signal there.
        gl.glFlush();
        command.commit(fence, failed || fence == nullptr);
        // Polling treats a job without a fence as unfinished, so it has to be ended here or its
        // waiters would run into their timeout.
        if (fence == nullptr) command.finish("GPU execution");
    }

private:
    // Not owned; used only to test whether the current context shares with it.
    QOpenGLContext *context_;
};

// Returns a shader the caller must delete, or deletes it and throws with the driver's log as the
// message.
GLuint compileShader(QOpenGLExtraFunctions &gl, GLenum kind, const char *source) {
    GLuint shader = gl.glCreateShader(kind);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the closing null, and may be 0 when there is no log. One zero
    // byte is then allocated, the cut below leaves an empty string and the fixed text is used
    // instead.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
    gl.glDeleteShader(shader);
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    throw TerminalRenderError::unavailable(log.empty() ? "shader compilation" : log);
}

// Returns a program owned by the caller; on either failure the objects made so far are deleted
// before the error leaves.
GLuint linkProgram(QOpenGLExtraFunctions &gl) {
    GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource);
    GLuint fragment;
    try {
        fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        gl.glDeleteShader(vertex);
        throw;
    }
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // Attached shaders are only marked for deletion and go away with the program.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        GLint length = 0;
        gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        gl.glGetProgramInfoLog(program, length, nullptr, log.data());
        gl.glDeleteProgram(program);
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
        throw TerminalRenderError::unavailable(log.empty() ? "shader linking" : log);
    }
    gl.glUseProgram(program);
    // The uniform is stored in the program, so setting it once suffices. Unit 0 matches the
    // texture and sampler unit chosen in prepareDrawingState.
    gl.glUniform1i(gl.glGetUniformLocation(program, "quadTexture"), 0);
    gl.glUseProgram(0);
    return program;
}

} // namespace

// The static's initializer runs once even when threads call together. It stores a
// TerminalRenderError instead of letting it escape, since an exception would leave the static
// unset and make the next call build again.
MetalContext &MetalContext::shared() {
    // Kept for the whole process, never destroyed: Qt's share group may already be gone at exit.
    static const std::variant<MetalContext *, TerminalRenderError> outcome = []() -> std::variant<MetalContext *, TerminalRenderError> {
        auto *context = new MetalContext();
        try {
            context->build();
            return context;
        } catch (const TerminalRenderError &error) {
            delete context;
            return error;
        }
    }();
    if (const auto *error = std::get_if<TerminalRenderError>(&outcome)) throw *error;
    return *std::get<MetalContext *>(outcome);
}

// Qt creates the global share context while the application object is constructed, from the
// default format and only if the attribute is set. Without it `build` finds no share context and
// throws.
void MetalContext::prepareApplication() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

MetalContext::MetalContext() = default;

// Also runs after a `build` that threw half way, hence the tests for a missing context or surface
// and for names that are still 0.
MetalContext::~MetalContext() {
    white_.reset();
    if (context_ && surface_ && context_->makeCurrent(surface_.get())) {
        auto &gl = *context_->extraFunctions();
        deleteQueuedNames(gl);
        if (pipeline_.program != 0) gl.glDeleteProgram(pipeline_.program);
        if (pipeline_.sampler != 0) gl.glDeleteSamplers(1, &pipeline_.sampler);
        context_->doneCurrent();
    }
}

// The steps depend on each other: the context's real format shapes the surface, the surface lets
// the context become current, and only then can GL objects be made.
void MetalContext::build() {
    const auto unavailable = [] { return TerminalRenderError::unavailable("no OpenGL device or queue"); };
    QOpenGLContext *share = QOpenGLContext::globalShareContext();
    if (share == nullptr) throw unavailable();
    QSurfaceFormat format = share->format();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format);
    context_->setShareContext(share);
    // Qt can create a context even though sharing failed, and then clears its share context, so
    // success alone is not enough.
    if (!context_->create() || context_->shareContext() != share) throw unavailable();
    const QSurfaceFormat actual = context_->format();
    // Drivers may grant something other than what was requested. Pairs compare the major version
    // first: 3.2 is rejected, 4.1 passes.
    if (std::make_pair(actual.majorVersion(), actual.minorVersion()) < std::make_pair(3, 3) ||
        actual.profile() != QSurfaceFormat::CoreProfile || context_->isOpenGLES()) {
        throw unavailable();
    }
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(actual);
    surface_->create();
    if (!surface_->isValid() || !context_->makeCurrent(surface_.get())) throw unavailable();

    auto &gl = *context_->extraFunctions();
    try {
        pipeline_.program = linkProgram(gl);
    } catch (...) {
        context_->doneCurrent();
        throw;
    }
    gl.glGenSamplers(1, &pipeline_.sampler);
    // Nearest filtering copies single texels without blending neighbors, and clamping keeps
    // coordinates at the border from wrapping to the opposite edge.
    gl.glSamplerParameteri(pipeline_.sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glSamplerParameteri(pipeline_.sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glSamplerParameteri(pipeline_.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(pipeline_.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    queue_ = std::make_shared<OpenGLCommandQueue>(context_.get());

    const std::uint8_t opaqueWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Lets solid quads use the same program as textured ones, since multiplying by white keeps the
    // vertex color.
    white_ = makeTexture({1, 1, MetalPixelFormat::rgba8Unorm, MetalTextureUsage::shaderRead, false}, opaqueWhite);
    gl.glFlush();
    context_->doneCurrent();
    if (!white_) throw TerminalRenderError::unavailable("solid-color texture");
}

// Guards may nest: when the context is already current, nothing is switched and the inner
// destructor leaves it current for the outer guard.
MetalContext::Current::Current(MetalContext &context)
    : previous_(QOpenGLContext::currentContext()), previousSurface_(previous_ ? previous_->surface() : nullptr) {
    if (previous_ != context.context_.get()) context.context_->makeCurrent(context.surface_.get());
    deleteQueuedNames(*context.context_->extraFunctions());
}

MetalContext::Current::~Current() {
    QOpenGLContext *current = QOpenGLContext::currentContext();
    // Nothing to undo, as in a nested guard.
    if (current == previous_) return;
    if (previous_ != nullptr && previousSurface_ != nullptr) {
        previous_->makeCurrent(previousSurface_);
    } else if (current != nullptr) {
        current->doneCurrent();
    }
}

// `pixels` are tightly packed RGBA bytes, 4 per pixel; with null the contents start undefined.
// Storage is RGBA8 whatever format the descriptor names. Returns null for a side below 1 or above
// the driver's limit, and when GL raises an error.
std::shared_ptr<MetalTexture> MetalContext::makeTexture(const MetalTextureDescriptor &descriptor, const void *pixels) {
    auto &gl = currentFunctions();
    GLint maximum = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    if (descriptor.width < 1 || descriptor.height < 1 || descriptor.width > maximum || descriptor.height > maximum) {
        return nullptr;
    }
    // Drops older errors so that the check after the upload sees only this texture's.
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Restricts the texture to level 0; otherwise GL could consider it incomplete for lack of
    // mipmaps.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(descriptor.width),
                    static_cast<GLsizei>(descriptor.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteTextures(1, &name);
        return nullptr;
    }
    // Another context of the group may sample it next.
    gl.glFlush();
    return std::make_shared<MetalTexture>(descriptor, name);
}

// GL copies `bytes` during the call, so the caller may free them afterwards; null only reserves
// `length` bytes.
std::shared_ptr<MetalBuffer> MetalContext::makeBuffer(std::size_t length, const void *bytes) {
    auto &gl = currentFunctions();
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_ARRAY_BUFFER, name);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(length), bytes, GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteBuffers(1, &name);
        return nullptr;
    }
    return std::make_shared<MetalBuffer>(length, name);
}

// Like makeBuffer, but hinted for reading by the CPU and never filled here.
std::shared_ptr<MetalBuffer> MetalContext::makeReadbackBuffer(std::size_t length) {
    auto &gl = currentFunctions();
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(length), nullptr, GL_STREAM_READ);
    // A pack buffer left bound would redirect later glReadPixels calls into itself.
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteBuffers(1, &name);
        return nullptr;
    }
    return std::make_shared<MetalBuffer>(length, name);
}

} // namespace vesk
