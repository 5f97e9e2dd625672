#include "core/q_video_render_view.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#include <algorithm>
#include <memory>

#include "core/opengl_exception.h"
#include "libyuv/planar_functions.h"
#include "mediasoupclient/Logger.hpp"

#define MSC_CLASS "qvideorenderview"

namespace {

const char* const kVertexShaderSource =
    "attribute vec4 vertexIn;         attribute vec2 textureIn;         varying vec2 textureOut;  "
    "        void main(void)                   {                                     gl_Position = "
    "vertexIn;             textureOut = textureIn;         }";

const char* const kFragmentShaderSource =
    "varying vec2 textureOut;     uniform sampler2D tex_y;     uniform sampler2D tex_u;     uniform "
    "sampler2D tex_v;     void main(void)     {         vec3 yuv;         vec3 rgb;         yuv.x = "
    "texture2D(tex_y, textureOut).r;         yuv.y = texture2D(tex_u, textureOut).r - 0.5;         "
    "yuv.z = texture2D(tex_v, textureOut).r - 0.5;         rgb = mat3( 1,       1,         1,        "
    "             0,       -0.39465,  2.03211,                     1.13983, -0.58060,  0) * yuv;     "
    "    gl_FragColor = vec4(rgb, 1);     }";

constexpr GLuint kVertexAttribute = 0;
constexpr GLuint kTextureAttribute = 1;

const GLfloat kTextureCoordinates[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

int chromaSide(int side)
{
    return (side + 1) / 2;
}

} // namespace

// Everything the view draws with. The buffer and the sizes are guarded by the view's draw lock;
// the GL objects are used on the GUI thread only.
struct QVideoRenderView::DrawState {
    std::unique_ptr<uchar[]> buffer;
    int capacity = 0;
    int sizeInUse = 0;
    QOpenGLShader* vertexShader = nullptr;
    QOpenGLShader* fragmentShader = nullptr;
    QOpenGLShaderProgram* program = nullptr;
    QOpenGLTexture* textures[3] = {nullptr, nullptr, nullptr};
    GLuint textureIds[3] = {0, 0, 0};
    int uniformLocations[3] = {-1, -1, -1};
    int videoWidth = 0;
    int videoHeight = 0;
    int viewWidth = 0;
    int viewHeight = 0;
};

QVideoRenderView::QVideoRenderView(QWidget* parent)
    : QOpenGLWidget(parent), m_creatorThread(QThread::currentThreadId()), m_drawState(new DrawState)
{
}

QVideoRenderView::~QVideoRenderView()
{
    // The base destroys the context after this destructor: its signal must not reach this object.
    disconnect(m_contextConnection);
    releaseGL();
    delete m_drawState;
}

void QVideoRenderView::render(const uchar* y, const uchar* u, const uchar* v, int width, int height)
{
    render(y, width, u, chromaSide(width), v, chromaSide(width), width, height);
}

void QVideoRenderView::render(const uchar* i420, int width, int height)
{
    const uchar* u = i420 + width * height;
    const uchar* v = u + chromaSide(width) * chromaSide(height);
    render(i420, u, v, width, height);
}

void QVideoRenderView::render(const uchar* y, int strideY, const uchar* u, int strideU, const uchar* v,
                              int strideV, int width, int height)
{
    if (m_paused || !y || !u || !v || width <= 0 || height <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_drawMutex);
        DrawState& state = *m_drawState;
        state.videoWidth = width;
        state.videoHeight = height;
        InitDrawBuffer();
        const int chromaWidth = chromaSide(width);
        uchar* dstY = state.buffer.get();
        uchar* dstU = dstY + width * height;
        uchar* dstV = dstU + chromaWidth * chromaSide(height);
        libyuv::I420Copy(y, strideY, u, strideU, v, strideV, dstY, width, dstU, chromaWidth, dstV, chromaWidth,
                         width, height);
    }
    if (QThread::currentThreadId() == m_creatorThread)
        update();
}

void QVideoRenderView::InitDrawBuffer()
{
    DrawState& state = *m_drawState;
    const int w = state.videoWidth;
    const int h = state.videoHeight;
    const int size = w * h + 2 * chromaSide(w) * chromaSide(h);
    if (!state.buffer) {
        state.buffer = std::make_unique<uchar[]>(size);
        state.capacity = size;
        state.sizeInUse = size;
        MSC_DEBUG("video size %d %d", w, h);
        return;
    }
    if (size != state.sizeInUse) {
        MSC_DEBUG("video size changed %d %d", w, h);
        state.sizeInUse = size;
    }
    if (state.capacity < size) {
        state.buffer = std::make_unique<uchar[]>(size);
        state.capacity = size;
    }
}

void QVideoRenderView::pause()
{
    m_paused = true;
}

void QVideoRenderView::resume()
{
    m_paused = false;
}

void QVideoRenderView::setScaleType(int scaleType)
{
    m_scaleType = scaleType;
}

void QVideoRenderView::setMirror(bool mirror)
{
    m_mirror = mirror;
}

QSize QVideoRenderView::frameSize()
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    return QSize(m_drawState->videoWidth, m_drawState->videoHeight);
}

const char* QVideoRenderView::shaderSource(QOpenGLShader::ShaderType type) const
{
    return type == QOpenGLShader::Vertex ? kVertexShaderSource : kFragmentShaderSource;
}

void QVideoRenderView::initializeGL()
{
    initializeOpenGLFunctions();
    // A view moved to another top-level window gets a new context; its objects go with the old one.
    disconnect(m_contextConnection);
    m_contextConnection = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGL(); },
        Qt::DirectConnection);
    // Objects of an earlier context are normally released with it; the new context is current here.
    deleteGLObjects();
    glEnable(GL_DEPTH_TEST);
    try {
        setUpGL();
    } catch (const OpenGlException&) {
        MSC_ERROR("the video shaders did not compile, the view stays black");
        deleteGLObjects();
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

QOpenGLShader* QVideoRenderView::compileShader(QOpenGLShader::ShaderType type)
{
    auto* shader = new QOpenGLShader(type, this);
    if (!shader->compileSourceCode(shaderSource(type))) {
        delete shader;
        throw OpenGlException();
    }
    return shader;
}

void QVideoRenderView::setUpGL()
{
    DrawState& state = *m_drawState;
    state.vertexShader = compileShader(QOpenGLShader::Vertex);
    state.fragmentShader = compileShader(QOpenGLShader::Fragment);
    state.program = new QOpenGLShaderProgram(this);
    state.program->addShader(state.fragmentShader);
    state.program->addShader(state.vertexShader);
    state.program->bindAttributeLocation("vertexIn", kVertexAttribute);
    state.program->bindAttributeLocation("textureIn", kTextureAttribute);
    state.program->link();
    state.program->bind();
    state.uniformLocations[0] = state.program->uniformLocation("tex_y");
    state.uniformLocations[1] = state.program->uniformLocation("tex_u");
    state.uniformLocations[2] = state.program->uniformLocation("tex_v");
    for (int i = 0; i < 3; ++i) {
        state.textures[i] = new QOpenGLTexture(QOpenGLTexture::Target2D);
        state.textures[i]->create();
        state.textureIds[i] = state.textures[i]->textureId();
    }
}

void QVideoRenderView::releaseGL()
{
    if (!hasGLObjects())
        return;
    makeCurrent();
    deleteGLObjects();
    doneCurrent();
    MSC_DEBUG("GL objects released");
}

bool QVideoRenderView::hasGLObjects() const
{
    const DrawState& state = *m_drawState;
    return state.program || state.vertexShader || state.fragmentShader || state.textures[0];
}

void QVideoRenderView::deleteGLObjects()
{
    DrawState& state = *m_drawState;
    for (int i = 0; i < 3; ++i) {
        delete state.textures[i];
        state.textures[i] = nullptr;
        state.textureIds[i] = 0;
    }
    delete state.program;
    state.program = nullptr;
    delete state.vertexShader;
    state.vertexShader = nullptr;
    delete state.fragmentShader;
    state.fragmentShader = nullptr;
    state.uniformLocations[0] = state.uniformLocations[1] = state.uniformLocations[2] = -1;
}

void QVideoRenderView::resizeGL(int w, int h)
{
    DrawState& state = *m_drawState;
    state.viewWidth = w;
    state.viewHeight = h == 0 ? 1 : h;
    MSC_DEBUG("resizeGL %d %d", w, state.viewHeight);
    glViewport(0, 0, w, state.viewHeight);
    update();
}

void QVideoRenderView::paintGL()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!m_drawState->program)
        return;
    std::lock_guard<std::mutex> lock(m_drawMutex);
    if (!m_drawState->buffer || m_drawState->videoWidth <= 0 || m_drawState->videoHeight <= 0)
        return;
    drawPicture();
}

void QVideoRenderView::uploadPlanes()
{
    DrawState& state = *m_drawState;
    const int w = state.videoWidth;
    const int h = state.videoHeight;
    const uchar* planes[3] = {state.buffer.get(), state.buffer.get() + w * h,
                              state.buffer.get() + w * h + chromaSide(w) * chromaSide(h)};
    const int widths[3] = {w, chromaSide(w), chromaSide(w)};
    const int heights[3] = {h, chromaSide(h), chromaSide(h)};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, state.textureIds[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     planes[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void QVideoRenderView::drawPicture()
{
    DrawState& state = *m_drawState;
    const float viewW = static_cast<float>(std::max(state.viewWidth, 1));
    const float viewH = static_cast<float>(std::max(state.viewHeight, 1));
    const float videoW = static_cast<float>(state.videoWidth);
    const float videoH = static_cast<float>(state.videoHeight);
    const float sx = viewW / videoW;
    const float sy = viewH / videoH;
    const float s = m_scaleType == 0 ? std::min(sx, sy) : std::max(sx, sy);
    const float hx = s * videoW / viewW;
    const float hy = s * videoH / viewH;
    const float x = m_mirror ? -hx : hx;
    const GLfloat vertices[] = {-x, -hy, x, -hy, -x, hy, x, hy};

    state.program->bind();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(kVertexAttribute, 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glEnableVertexAttribArray(kVertexAttribute);
    glVertexAttribPointer(kTextureAttribute, 2, GL_FLOAT, GL_FALSE, 0, kTextureCoordinates);
    glEnableVertexAttribArray(kTextureAttribute);
    uploadPlanes();
    for (int i = 0; i < 3; ++i)
        glUniform1i(state.uniformLocations[i], i);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
