/*
 * Makes synthetic I420 pictures and frames for the video tests and records what comes out of the
 * code under test. Picture contents are computed from pixel positions, so an expected picture can
 * be rebuilt at other strides and compared by visible pixels. FrameCollector keeps frames under
 * its own mutex, while the Qt message capture works on a list and mutex at file level, because a
 * Qt message handler is a plain function without an object. Readers in both get copies, so results
 * can be examined while other threads still deliver.
 */
#include "video_test_util.h"

#include <sstream>

namespace zorva::test {

namespace {

// Yields 16 to 235. At (10, 20) the sum is 70 + 260 = 330, which leaves 110 after the modulo and
// gives 126. One step right adds 7 and one step down adds 13 before wrapping, so neighbouring
// pixels and rows differ.
uint8_t lumaAt(int x, int y)
{
    return static_cast<uint8_t>(16 + (x * 7 + y * 13) % 220);
}

// Yields 32 to 221. The plane number shifts the pattern by 50, so exchanged U and V planes show:
// at (0, 0) they hold 32 and 82.
uint8_t chromaAt(int x, int y, int plane)
{
    return static_cast<uint8_t>(32 + (x * 11 + y * 5 + plane * 50) % 190);
}

// Give both strides or neither: the default layout is chosen when both are 0, and otherwise the
// two values are passed on as they are. The callers fill the visible pixels and leave row padding
// unwritten.
rtc::scoped_refptr<webrtc::I420Buffer> createPicture(int width, int height, int strideY, int strideUV)
{
    if (strideY == 0 && strideUV == 0)
        return webrtc::I420Buffer::Create(width, height);
    return webrtc::I420Buffer::Create(width, height, strideY, strideUV, strideUV);
}

// Scans row by row and describes the first differing pixel. Each side is indexed with its own
// stride, so padding is not compared.
std::string planeDifference(const char* name, const uint8_t* expected, int expectedStride, const uint8_t* actual,
                            int actualStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Held as int so that the stream prints numbers; a uint8_t would be written as a
            // character.
            const int e = expected[y * expectedStride + x];
            const int a = actual[y * actualStride + x];
            if (e != a) {
                std::ostringstream out;
                out << name << " differs at (" << x << ", " << y << "): expected " << e << ", got " << a;
                return out.str();
            }
        }
    }
    return {};
}

} // namespace

rtc::scoped_refptr<webrtc::I420Buffer> patternPicture(int width, int height, int strideY, int strideUV)
{
    auto picture = createPicture(width, height, strideY, strideUV);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture->MutableDataY()[y * picture->StrideY() + x] = lumaAt(x, y);
    for (int y = 0; y < picture->ChromaHeight(); ++y) {
        for (int x = 0; x < picture->ChromaWidth(); ++x) {
            picture->MutableDataU()[y * picture->StrideU() + x] = chromaAt(x, y, 0);
            picture->MutableDataV()[y * picture->StrideV() + x] = chromaAt(x, y, 1);
        }
    }
    return picture;
}

rtc::scoped_refptr<webrtc::I420Buffer> quadrantPicture(int width, int height, const std::array<Yuv, 4>& colours,
                                                       int strideY, int strideUV)
{
    auto picture = createPicture(width, height, strideY, strideUV);
    // Gives 0 to 3 in the order top left, top right, bottom left, bottom right. Doubling the
    // position avoids a rounded half: at width 5, columns 0 to 2 are left and 3 and 4 right.
    // Chroma passes its own plane size.
    auto quadrant = [&](int x, int y, int w, int h) { return (y * 2 >= h ? 2 : 0) + (x * 2 >= w ? 1 : 0); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture->MutableDataY()[y * picture->StrideY() + x] = colours[quadrant(x, y, width, height)].y;
    const int cw = picture->ChromaWidth();
    const int ch = picture->ChromaHeight();
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const Yuv& c = colours[quadrant(x, y, cw, ch)];
            picture->MutableDataU()[y * picture->StrideU() + x] = c.u;
            picture->MutableDataV()[y * picture->StrideV() + x] = c.v;
        }
    }
    return picture;
}

// The sizes are checked first because the plane scans index both pictures with the expected
// dimensions. Y, Cb and Cr follow in that order, and the first plane that differs supplies the
// text.
std::string pictureDifference(const webrtc::I420BufferInterface& expected, const webrtc::I420BufferInterface& actual)
{
    if (expected.width() != actual.width() || expected.height() != actual.height()) {
        std::ostringstream out;
        out << "size " << actual.width() << "x" << actual.height() << ", expected " << expected.width() << "x"
            << expected.height();
        return out.str();
    }
    std::string difference = planeDifference("Y", expected.DataY(), expected.StrideY(), actual.DataY(),
                                             actual.StrideY(), expected.width(), expected.height());
    if (difference.empty())
        difference = planeDifference("Cb", expected.DataU(), expected.StrideU(), actual.DataU(), actual.StrideU(),
                                     expected.ChromaWidth(), expected.ChromaHeight());
    if (difference.empty())
        difference = planeDifference("Cr", expected.DataV(), expected.StrideV(), actual.DataV(), actual.StrideV(),
                                     expected.ChromaWidth(), expected.ChromaHeight());
    return difference;
}

webrtc::VideoFrame makeFrame(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer, int64_t timestampUs,
                             webrtc::VideoRotation rotation)
{
    return webrtc::VideoFrame::Builder()
        .set_video_frame_buffer(buffer)
        .set_timestamp_us(timestampUs)
        .set_rotation(rotation)
        .build();
}

void FrameCollector::OnFrame(const webrtc::VideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copying a VideoFrame shares its reference-counted buffer rather than the pixels, so tests
    // can compare buffer pointers with the picture they fed.
    m_frames.push_back(frame);
}

std::vector<webrtc::VideoFrame> FrameCollector::frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

size_t FrameCollector::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

void FrameCollector::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
}

namespace {
// Shared by all captures, so use one at a time: constructing another empties the list under the
// first.
std::mutex qtMessagesMutex;
QStringList qtMessages;
} // namespace

QtMessageCapture::QtMessageCapture()
{
    std::lock_guard<std::mutex> lock(qtMessagesMutex);
    qtMessages.clear();
    m_previous = qInstallMessageHandler(&QtMessageCapture::handle);
}

// Puts back the handler found at construction. Nested captures would have to end in reverse order,
// or a handler already replaced would be installed again.
QtMessageCapture::~QtMessageCapture()
{
    qInstallMessageHandler(m_previous);
}

// Stores the text whatever its type and does not pass it to the previous handler, so captured
// messages do not appear in the test output.
void QtMessageCapture::handle(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(qtMessagesMutex);
    qtMessages.append(message);
}

QStringList QtMessageCapture::messages()
{
    std::lock_guard<std::mutex> lock(qtMessagesMutex);
    return qtMessages;
}

int QtMessageCapture::countStartingWith(const QString& prefix)
{
    int count = 0;
    // messages() takes the lock itself and returns a copy. Locking here as well would deadlock, as
    // std::mutex is not recursive.
    for (const QString& message : messages())
        count += message.startsWith(prefix) ? 1 : 0;
    return count;
}

} // namespace zorva::test
