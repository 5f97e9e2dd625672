#pragma once

// An OpenGL widget that draws I420 pictures: the three planes are uploaded as textures and a
// fragment shader converts YUV to RGB. The picture is fitted into the view or fills it (scale type
// 0 fit, any other value fill) and can be mirrored horizontally.
//
// Thread affinity: constructed, painted and configured on the GUI thread; render runs on the
// thread that delivers frames. The draw buffer and the sizes it describes are guarded by one lock
// that render and the texture uploads of paintGL hold; the paused flag, scale type and mirror flag
// are atomic.

#include <QOpenGLFunctions>
#include <QOpenGLShader>
#include <QOpenGLWidget>
#include <QSize>
#include <QThread>

#include <atomic>
#include <mutex>

class QVideoRenderView : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit QVideoRenderView(QWidget* parent = nullptr);
    ~QVideoRenderView() override;

    // Copies one picture given as three packed planes (chroma lines of (width + 1) / 2 bytes).
    void render(const uchar* y, const uchar* u, const uchar* v, int width, int height);
    // Copies one picture whose planes may be padded: each plane is read with its own stride.
    void render(const uchar* y, int strideY, const uchar* u, int strideU, const uchar* v, int strideV,
                int width, int height);
    // Copies one packed I420 picture (Y, then Cb, then Cr).
    void render(const uchar* i420, int width, int height);

    void pause();
    void resume();
    void setScaleType(int scaleType);
    void setMirror(bool mirror);
    // The last rendered picture's size (0 x 0 before the first).
    QSize frameSize();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    // The GLSL of the vertex and fragment shaders.
    virtual const char* shaderSource(QOpenGLShader::ShaderType type) const;

private:
    struct DrawState;

    void InitDrawBuffer();
    void setUpGL();
    QOpenGLShader* compileShader(QOpenGLShader::ShaderType type);
    // Releases the GL objects with the view's context made current (the context is going away).
    void releaseGL();
    bool hasGLObjects() const;
    // Deletes the GL objects; the context they belong to must be current.
    void deleteGLObjects();
    void uploadPlanes();
    void drawPicture();

    const Qt::HANDLE m_creatorThread;
    std::atomic<bool> m_paused{false};
    DrawState* m_drawState;
    std::atomic<int> m_scaleType{0};
    std::atomic<bool> m_mirror{false};
    std::mutex m_drawMutex;
    QMetaObject::Connection m_contextConnection;
};
