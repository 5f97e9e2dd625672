// The shared I420 record: copies share one picture and travel through queued signals.

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

#include "picture_emitter.h"
#include "test_env.h"

TEST(QI420BufferTest, CopiesShareOnePictureAndEachKeepsItAlive)
{
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(8, 6);
    webrtc::I420Buffer* raw = picture.get();
    auto* original = new QI420Buffer(picture, 5, nullptr);
    picture = nullptr;
    QI420Buffer copy(*original);
    EXPECT_EQ(copy.getBuffer().get(), raw);
    EXPECT_EQ(copy.getSize(), QSize(8, 6));
    EXPECT_EQ(copy.getSize(), original->getSize());
    EXPECT_EQ(copy.getCaptureTime(), 5);
    EXPECT_EQ(copy.parent(), nullptr);
    delete original;
    // The copy's reference is the only one left: one more and its release leave it alive.
    raw->AddRef();
    EXPECT_EQ(raw->Release(), rtc::RefCountReleaseStatus::kOtherRefsRemained);
    raw->MutableDataY()[0] = 1;
}

TEST(QI420BufferTest, AssignmentTakesThePictureAndKeepsIdentity)
{
    QObject parent;
    QI420Buffer target(webrtc::I420Buffer::Create(2, 2), 0, &parent);
    target.setObjectName("target");
    const QI420Buffer source(webrtc::I420Buffer::Create(4, 4), 9);
    target = source;
    EXPECT_EQ(target.getBuffer().get(), source.getBuffer().get());
    EXPECT_EQ(target.getCaptureTime(), 9);
    EXPECT_EQ(target.parent(), &parent);
    EXPECT_EQ(target.objectName(), "target");
    target = target;
    EXPECT_EQ(target.getSize(), QSize(4, 4));

    const QI420Buffer empty;
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_FALSE(empty.getSize().isValid());
}

TEST(QI420BufferTest, TravelsThroughAQueuedSignalBetweenThreads)
{
    QThread thread;
    PictureEmitter emitter;
    emitter.moveToThread(&thread);
    thread.start();

    std::optional<QI420Buffer> received;
    Qt::HANDLE receivingThread = nullptr;
    QObject receiver;
    QObject::connect(
        &emitter, &PictureEmitter::picture_, &receiver,
        [&](QI420Buffer picture) {
            received.emplace(picture);
            receivingThread = QThread::currentThreadId();
        },
        Qt::QueuedConnection);

    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(16, 8);
    QMetaObject::invokeMethod(&emitter, [&emitter, picture] { emitter.send(QI420Buffer(picture)); });
    EXPECT_TRUE(zorva::test::waitUntil([&] {
        QCoreApplication::processEvents();
        return received.has_value();
    }));
    thread.quit();
    thread.wait();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->getBuffer().get(), picture.get());
    EXPECT_EQ(receivingThread, QThread::currentThreadId());
}
