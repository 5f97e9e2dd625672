// The upload of a recording to a standard WebSocket server (Python's websockets) on loopback,
// over ws and over wss with a test CA: what a receiver that takes it all, one that is slow, one
// that closes with its own code and one that resets leave behind.

#include "core/mkv_segment.h"
#include "core/q_record_upload.h"
#include "core/webm_writer.h"
#include "../webm/media_packets.h"
#include "child_process.h"
#include "test_env.h"

#include "mediasoupclient/Logger.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace zorva::test;
using mediasoupclient::Logger;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty, without an error.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the bytes are on disk before an upload opens the file.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes randomBytes(size_t size)
{
    // The size is the seed: the same size gives the same bytes on every run, so a failure can be
    // repeated.
    std::mt19937 random(static_cast<unsigned>(size));
    Bytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Runs Qt's events (deferred deletions included) until the condition holds or the time is up.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tried once more after the deadline, because the last round of events
        // may have made it true.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents does not deliver deferred deletions here, as no outer event loop is
        // running. Without this line, an object that called deleteLater would stay alive and the
        // waits for a null QPointer would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A short sleep keeps the loop from using a whole core while it waits for the server
        // process.
        QThread::msleep(1);
    }
    return true;
}

// Keeps the library's log lines so that tests can check what was logged. Searches match a part of
// a line, and the lock allows lines to arrive from another thread while a test searches.
class LineCollector : public Logger::LogHandlerInterface {
public:
    void OnLog(Logger::LogLevel, char* payload, size_t len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied by length, so the line outlives the caller's buffer.
        m_lines.emplace_back(payload, len);
    }
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        for (const std::string& line : m_lines)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Lets a test with several cases count the lines of each case on its own.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    bool has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The test CA, a server certificate it signed for 127.0.0.1, one it signed for another name,
// and one from a CA nobody trusts. The test CA is trusted the way the signalling's is, through
// SSL_CERT_FILE.
struct TestCertificates {
    std::string dir;
    std::string caCert;
    std::string goodCert, goodKey;
    std::string wrongNameCert, wrongNameKey;
    std::string untrustedCert, untrustedKey;
};

const TestCertificates& certificates()
{
    // Built on first use and then shared by the whole process, since making keys is slow. If a
    // command fails, the exception leaves the static uninitialised and the next call starts again.
    static const TestCertificates certs = [] {
        TestCertificates c;
        c.dir = makeTempDir("upload_ca");
        const std::string d = c.dir + "/";
        auto run = [](const std::string& command) {
            // The tool's output is dropped, so the exception's text names the command that failed.
            if (runCommand(command + " >/dev/null 2>&1") != 0)
                throw std::runtime_error("failed: " + command);
        };
        // Makes a self-signed CA. Its key has no passphrase, so the signing commands below run
        // without a prompt.
        auto makeCa = [&](const std::string& name) {
            run("openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout " + d + name + ".key -out " + d + name + ".pem -subj '/CN=" + name + "' -addext 'basicConstraints=critical,CA:TRUE' -addext "
                                                                                                                                                        "'keyUsage=critical,keyCertSign,cRLSign'");
        };
        auto makeServer = [&](const std::string& name, const std::string& ca, const std::string& altNames) {
            // The temporary stream is destroyed at the end of this statement, which closes the
            // file before openssl reads it as the extension file.
            std::ofstream(d + name + ".ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                                             << altNames << "\n";
            run("openssl req -newkey rsa:2048 -sha256 -nodes -keyout " + d + name + ".key -out " + d + name + ".csr -subj '/CN=" + name + "'");
            // Signing needs the CA's certificate and key on disk, so both makeCa calls come before
            // the first makeServer call.
            run("openssl x509 -req -sha256 -days 2 -in " + d + name + ".csr -CA " + d + ca + ".pem -CAkey " + d + ca + ".key -CAcreateserial -out " + d + name + ".pem -extfile " + d + name + ".ext");
        };
        makeCa("test-ca");
        makeCa("other-ca");
        makeServer("good", "test-ca", "IP:127.0.0.1,DNS:localhost");
        // Signed by the same CA as the good one, so the name is the only reason to refuse it.
        makeServer("wrong-name", "test-ca", "DNS:wrong-name.invalid");
        // Carries the same names as the good one, so the issuer is the only reason to refuse it.
        makeServer("untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost");
        c.caCert = d + "test-ca.pem";
        c.goodCert = d + "good.pem";
        c.goodKey = d + "good.key";
        c.wrongNameCert = d + "wrong-name.pem";
        c.wrongNameKey = d + "wrong-name.key";
        c.untrustedCert = d + "untrusted.pem";
        c.untrustedKey = d + "untrusted.key";
        return c;
    }();
    return certs;
}

// The Python websockets server, started for one test and stopped at its end.
class UploadServer {
public:
    explicit UploadServer(std::vector<std::string> extra = {})
        : m_out(makeTempDir("upload_server")), m_child(command(m_out, std::move(extra)))
    {
        // The server chooses its port and prints it. Waiting for that line also means that a test
        // never connects before the server has reported itself ready.
        const auto ready = m_child.waitForLine(std::regex("ready (\\d+)"));
        if (!ready)
            throw std::runtime_error("the upload server did not start: " + m_child.output());
        m_port = std::stoi((*ready)[1]);
    }

    int port() const { return m_port; }
    std::string url(const std::string& scheme = "ws") const
    {
        // The first test compares the path the server saw with this text, including the "?&", so
        // both must change together.
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + "/record?&rid=room1&peerId=peer1&action=upload";
    }
    bool opened() const { return m_child.output().find("opened ") != std::string::npos; }
    // Waits, running Qt's events, until connection n has closed and its data is stored.
    bool waitClosed(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        // The space at the end keeps connection 1 from matching the line of connection 10.
        const std::string line = "closed " + std::to_string(n) + " ";
        // The upload runs on this thread's event loop, so a blocking wait would stop the very
        // transfer it waits for.
        return pumpUntil([&] { return m_child.output().find(line) != std::string::npos; }, timeout);
    }
    // Call waitClosed(n) first; before that the file may be absent or unfinished.
    Bytes received(int n) const { return readFile(m_out + "/conn-" + std::to_string(n) + ".bin"); }
    QJsonObject record(int n) const
    {
        QFile file(QString::fromStdString(m_out + "/conn-" + std::to_string(n) + ".json"));
        // A missing record gives an empty object, whose fields then read as empty strings and
        // zeros in the checks.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private:
    static std::vector<std::string> command(const std::string& out, std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/upload/upload_server.py", "--out", out};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Must stay above m_child: members are initialised in the order of declaration, and the
    // child's command line is built from this path.
    std::string m_out;
    ChildProcess m_child;
    int m_port{0};
};

// The size of each message in the order the server recorded them; empty when the record has no
// sizes.
std::vector<int> messageSizes(const QJsonObject& record)
{
    std::vector<int> sizes;
    for (const QJsonValue& value : record.value("sizes").toArray())
        sizes.push_back(value.toInt());
    return sizes;
}

// Counts the headers of this name without regard to case, so a header sent twice shows up as 2.
// When value is given it receives the last match, and it keeps its old content when there is none.
int headerCount(const QJsonObject& record, const QString& name, QString* value = nullptr)
{
    int count = 0;
    for (const QJsonValue& header : record.value("headers").toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
            if (value != nullptr)
                *value = pair.at(1).toString();
        }
    }
    return count;
}

// Gives each test a log collector, a folder and an owner object for its uploads. The results of
// the finished signals gather in m_finished, in the order they arrive.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::SetHandler(&m_lines);
        Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
        m_dir = makeTempDir("upload");
        m_owner = new QObject();
    }
    void TearDown() override
    {
        // Tests that delete the owner themselves set it to null, which makes this delete do
        // nothing.
        delete m_owner;
        // The condition never holds, so this simply runs events for 20 ms. Objects waiting for
        // deletion go while the log handler and m_finished still exist.
        pumpUntil([] { return false; }, std::chrono::milliseconds(20));
        // The logger holds a plain pointer to m_lines, so it must let go before the fixture is
        // destroyed.
        Logger::SetHandler(nullptr);
        Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
    }

    // A new upload owned by the test's owner object, as the recorder owns it.
    QRecordUpload* startUpload(const std::string& url)
    {
        auto* upload = new QRecordUpload(m_owner);
        // No context object is given, so the connection does not depend on the owner: an upload
        // that outlives it still reports its end here. The lambda uses the fixture, which
        // therefore has to outlive the upload.
        QObject::connect(upload, &QRecordUpload::finished, [this](bool complete) { m_finished.push_back(complete); });
        upload->initWebSocket(QString::fromStdString(url));
        return upload;
    }
    QRecordUpload* connectedUpload(const std::string& url)
    {
        // The upload may be deleted while events run. The QPointer turns null then, and the
        // condition fails instead of touching a dead object.
        QPointer<QRecordUpload> upload = startUpload(url);
        EXPECT_TRUE(pumpUntil([&] { return upload && upload->isConnected(); })) << "the handshake is accepted";
        return upload;
    }

    LineCollector m_lines;
    std::string m_dir;
    QObject* m_owner{nullptr};
    std::vector<bool> m_finished;
};

// A file size and the message sizes the server must see for it, in order. A message shorter than
// 1024 bytes comes last: 2500 gives 1024, 1024 and 452, while 2048 divides evenly and so needs an
// empty third message. An empty file still gives one empty message.
struct SizeCase {
    size_t fileSize;
    std::vector<int> messages;
};

TEST_F(UploadTest, SendsTheFileInMessagesOfAtMost1024BytesAndRemovesIt)
{
    UploadServer server;
    const SizeCase cases[] = {
        {2500, {1024, 1024, 452}},
        {2048, {1024, 1024, 0}},
        {1023, {1023}},
        {0, {0}},
    };
    int connection = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.fileSize) + " bytes");
        const std::string path = m_dir + "/file" + std::to_string(c.fileSize) + ".webm";
        const Bytes content = randomBytes(c.fileSize);
        writeFile(path, content);

        QRecordUpload* upload = connectedUpload(server.url());
        // One server takes all four uploads and numbers its connections from 1, so this counter
        // selects the files of the current one.
        ++connection;
        ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));
        // Taken before the final call, so the wait below sees this upload's report and not one
        // from an earlier case.
        const size_t finishedBefore = m_finished.size();
        upload->onUploadDataReady(true);
        // The record and the received bytes are complete only once the server has printed its
        // closing line.
        ASSERT_TRUE(server.waitClosed(connection));

        const QJsonObject record = server.record(connection);
        EXPECT_EQ(messageSizes(record), c.messages);
        EXPECT_EQ(server.received(connection), content);
        // The server can be done before the upload has handled the close on its side, so the
        // signal needs its own wait.
        EXPECT_TRUE(pumpUntil([&] { return m_finished.size() > finishedBefore; }));
        EXPECT_EQ(m_finished.back(), true);
        EXPECT_FALSE(exists(path)) << "the uploaded file is removed";

        // The handshake as the server saw it: our headers once each, Qt's own once each.
        QString value;
        EXPECT_EQ(record.value("path").toString(), "/record?&rid=room1&peerId=peer1&action=upload");
        EXPECT_EQ(record.value("subprotocol").toString(), "protoo");
        EXPECT_EQ(headerCount(record, "Sec-WebSocket-Protocol", &value), 1);
        EXPECT_EQ(value, "protoo");
        EXPECT_EQ(headerCount(record, "Cache-Control", &value), 1);
        EXPECT_EQ(value, "no-cache");
        EXPECT_EQ(headerCount(record, "Pragma", &value), 1);
        EXPECT_EQ(value, "no-cache");
        EXPECT_EQ(headerCount(record, "Upgrade"), 1);
        EXPECT_EQ(headerCount(record, "Connection"), 1);
        EXPECT_EQ(headerCount(record, "Sec-WebSocket-Version", &value), 1);
        EXPECT_EQ(value, "13");
        EXPECT_EQ(record.value("close_code").toInt(), 1000);
    }
    EXPECT_TRUE(m_lines.has("[DEBUG] q_record_upload::onConnected() | record connected"));
    EXPECT_TRUE(m_lines.has("[DEBUG] q_record_upload::onDisconnected() | record disconnected"));
}

// Uploads a WebM file while it is still being written, then compares the stream with a model of
// it. The muxer later goes back to fill in sizes and other values, so the stream and the finished
// file have the same length but differ in content.
TEST_F(UploadTest, StreamsAGrowingRecordingWithTheFirstValuesOfRewrittenBytes)
{
    UploadServer server;
    const std::string path = m_dir + "/growing.webm";
    QRecordUpload* upload = connectedUpload(server.url());

    Vp8PacketSource vp8(320, 240);
    OpusPacketSource opus;
    const vpx_codec_enc_cfg_t& cfg = vp8.config();
    WebmWriterContext context;
    context.stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(context.stream, nullptr);
    // The header is written before the upload opens the file, so the file exists and the muxer is
    // set up when the rounds begin.
    ASSERT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), 0);
    ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));

    // Each round: three video frames and their audio reach the disk, then one upload call. Each
    // call sends the bytes that are new since the previous one, as they stand at that moment.
    Bytes expected;
    auto expectNewBytes = [&](const Bytes& onDisk) {
        // The size of expected is also the offset already sent. With 5000 bytes collected and 7000
        // on disk, bytes 5000 to 6999 are appended; changes below 5000 are left out on purpose, as
        // they were sent with their old values.
        expected.insert(expected.end(), onDisk.begin() + static_cast<std::ptrdiff_t>(expected.size()), onDisk.end());
    };
    int64_t audioPts = 0;
    // Six rounds of three frames give 18 frames, with pts from 0 to 51000 in steps of 3000.
    for (int round = 0; round < 6; ++round) {
        for (int frame = 0; frame < 3; ++frame) {
            const int64_t pts = (round * 3 + frame) * 3000;
            // Writes audio until it has passed the video frame. At pts 0 that is one block,
            // stamped 900; at 3000 it is three, stamped 1800, 2700 and 3600.
            for (; audioPts + 900 <= pts + 900; audioPts += 900) {
                const Bytes packet = opus.encodeBlock();
                write_webm_audio_block(&context, &cfg, packet.data(), packet.size(), audioPts + 900);
            }
            const EncodedPacket packet = vp8.encode(pts, frame == 0 && round == 3);
            const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
            ASSERT_EQ(write_webm_block(&context, &cfg, &record), 0);
        }
        // Pushes buffered output to the file, so that the model and the upload both read the
        // blocks of this round.
        context.writer->Flush();
        expectNewBytes(readFile(path));
        // Nothing is written between the read above and this call, so both see the same file
        // state.
        upload->onUploadDataReady(false);
    }
    const auto* video = static_cast<mkvmuxer::VideoTrack*>(context.segment->GetTrackByNumber(2));
    // Taken before the footer call, so the track is not used once the file has been finished.
    const int64_t frameRatePos = video->frame_rate_pos();
    ASSERT_EQ(write_webm_file_footer(&context, 30.0), 0);
    std::fclose(context.stream);
    const Bytes final = readFile(path);
    // The footer may rewrite earlier bytes and add new ones at the end; just the added ones enter
    // the model.
    expectNewBytes(final);
    upload->onUploadDataReady(true);
    ASSERT_TRUE(server.waitClosed(1));

    const Bytes received = server.received(1);
    // Stops the test on a mismatch, because the comparisons below index both buffers at the same
    // position.
    ASSERT_EQ(received.size(), final.size());
    EXPECT_TRUE(received == expected) << "the stream carries the bytes as they were first read";
    EXPECT_FALSE(received == final) << "the sizes, seek head, duration and rate were rewritten later";
    // The stream carries the frame rate of the header, 60; the file on disk the measured 30.
    const Bytes rate60 = {0x23, 0x83, 0xE3, 0x84, 0x42, 0x70, 0x00, 0x00};
    // The first four bytes are the same in both arrays and only the value after them differs, so a
    // match also confirms the position.
    const Bytes rate30 = {0x23, 0x83, 0xE3, 0x84, 0x41, 0xF0, 0x00, 0x00};
    EXPECT_EQ(Bytes(received.begin() + frameRatePos, received.begin() + frameRatePos + 8), rate60);
    EXPECT_EQ(Bytes(final.begin() + frameRatePos, final.begin() + frameRatePos + 8), rate30);
    EXPECT_TRUE(pumpUntil([&] { return !exists(path); }));
}

TEST_F(UploadTest, ASlowReceiverGetsTheWholeTailAfterTheOwnerIsGone)
{
    UploadServer server({"--slow", "1.5"});
    const std::string path = m_dir + "/slow.webm";
    // 6291533 bytes: 6144 full messages and a last one of 77, far more than the other tests send.
    const Bytes content = randomBytes(6 * 1024 * 1024 + 77);
    writeFile(path, content);
    // A QPointer, because the upload is expected to delete itself and the test has to notice that.
    QPointer<QRecordUpload> upload = connectedUpload(server.url());
    ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));

    upload->onUploadDataReady(true);
    // The recorder is deleted right after its stop: the upload must not go with it.
    delete m_owner;
    // Keeps TearDown from deleting the owner a second time.
    m_owner = nullptr;
    // Twice the usual limit, as this server is started with a delay.
    ASSERT_TRUE(server.waitClosed(1, std::chrono::seconds(60)));
    EXPECT_EQ(server.received(1).size(), content.size());
    EXPECT_TRUE(server.received(1) == content);
    EXPECT_EQ(server.record(1).value("close_code").toInt(), 1000);
    // The file and the object go after the close has been handled, so both are waited for with
    // events running.
    EXPECT_TRUE(pumpUntil([&] { return !exists(path) && upload.isNull(); })) << "file removed, upload deleted";
    ASSERT_EQ(m_finished.size(), 1u);
    EXPECT_TRUE(m_finished[0]);
}

TEST_F(UploadTest, NotConnectedAtTheEndSendsNothingAndKeepsTheFile)
{
    // A port that was free a moment ago: the connection is refused.
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which is then closed again so that nobody listens
    // on it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();

    const std::string path = m_dir + "/kept.webm";
    writeFile(path, randomBytes(5000));
    QRecordUpload* upload = startUpload("ws://127.0.0.1:" + std::to_string(port) + "/?action=upload");
    ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));
    // The refusal arrives as an event. Waiting for it makes sure the calls below meet a failed
    // connection and not one still being set up.
    ASSERT_TRUE(pumpUntil([&] { return m_lines.has("record connect error code"); }));
    EXPECT_TRUE(m_lines.has("[DEBUG] q_record_upload::onSocketError() | record connect error code " + std::to_string(static_cast<int>(QAbstractSocket::ConnectionRefusedError))));
    // A call in the middle of a recording must also leave the file alone when there is no
    // connection.
    upload->onUploadDataReady(false);
    upload->onUploadDataReady(true);
    // Checked without running events, so the line has to be logged within the final call itself.
    EXPECT_TRUE(m_lines.has("upload not connected at the end, nothing sent; the recording stays in " + path));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(readFile(path).size(), 5000u);
}

// One server certificate and whether the upload must accept it. The members are pointers into
// TestCertificates, so the table names the files without copying their paths.
struct TlsCase {
    const char* name;
    bool trusted;
    std::string TestCertificates::*cert;
    std::string TestCertificates::*key;
};

TEST_F(UploadTest, WssTrustsWhatTheSignallingTrustsAndVerifiesTheServerChainAndName)
{
    const TestCertificates& certs = certificates();
    // The signalling's trust setting; Qt's own default configuration is left as it is.
    ASSERT_EQ(setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1), 0);
    const TlsCase cases[] = {
        {"signed by the test CA for 127.0.0.1", true, &TestCertificates::goodCert, &TestCertificates::goodKey},
        {"from an unknown CA", false, &TestCertificates::untrustedCert, &TestCertificates::untrustedKey},
        {"for another host name", false, &TestCertificates::wrongNameCert, &TestCertificates::wrongNameKey},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server, which is why the connection number is 1 throughout.
        UploadServer server({"--cert", certs.*c.cert, "--key", certs.*c.key});
        const std::string path = m_dir + "/tls-" + std::to_string(&c - cases) + ".webm";
        const Bytes content = randomBytes(3000);
        writeFile(path, content);
        const size_t finishedBefore = m_finished.size();
        // startUpload and not connectedUpload: two of the three cases must never get a connection.
        QPointer<QRecordUpload> upload = startUpload(server.url("wss"));
        ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));

        if (c.trusted) {
            ASSERT_TRUE(pumpUntil([&] { return upload->isConnected(); }));
            upload->onUploadDataReady(true);
            ASSERT_TRUE(server.waitClosed(1));
            EXPECT_TRUE(server.received(1) == content);
            EXPECT_TRUE(pumpUntil([&] { return m_finished.size() > finishedBefore && !exists(path); }));
        } else {
            // A refusal must leave two lines, the trust failure and the general connection error,
            // and both are awaited before the upload is told to finish.
            ASSERT_TRUE(pumpUntil([&] { return m_lines.has("upload server not trusted"); }));
            ASSERT_TRUE(pumpUntil([&] { return m_lines.has("record connect error code"); }));
            EXPECT_FALSE(upload->isConnected());
            upload->onUploadDataReady(true);
            EXPECT_FALSE(server.opened()) << "no WebSocket was opened on an unverified server";
            EXPECT_TRUE(exists(path));
            // Exactly one more report is expected, and it must say that the upload was not
            // complete.
            EXPECT_TRUE(pumpUntil([&] { return m_finished.size() == finishedBefore + 1; }));
            EXPECT_FALSE(m_finished.back());
        }
    }
    // The setting belongs to the process, so it is removed for the tests that follow.
    unsetenv("SSL_CERT_FILE");
}

// A way for the server to break off, and the reason the log must give for it.
struct FailingReceiver {
    const char* name;
    std::vector<std::string> serverArguments;
    const char* why;
};

TEST_F(UploadTest, AReceiverThatDoesNotTakeItAllKeepsTheFileWithOneLine)
{
    const FailingReceiver cases[] = {
        {"closes with 1001 during the final burst", {"--close-after", "8192", "--close-code", "1001"}, "the receiver answered the close with code 1001"},
        {"resets during the final burst", {"--reset-after", "8192"}, "the connection ended without the receiver's answer to the close"},
    };
    for (const FailingReceiver& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below demand exactly one line, so those of the previous case must not be
        // included.
        m_lines.clear();
        UploadServer server(c.serverArguments);
        const std::string path = m_dir + "/kept-" + std::to_string(&c - cases) + ".webm";
        // 31454 bytes make 30 full messages and one of 734, well past the 8192 given to the
        // server, so it breaks off with data still to come.
        const Bytes content = randomBytes(31454);
        writeFile(path, content);
        const size_t finishedBefore = m_finished.size();
        QPointer<QRecordUpload> upload = connectedUpload(server.url());
        ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));
        upload->onUploadDataReady(true);
        // The upload deletes itself after a failure too, and the QPointer turning null is the sign
        // that it has finished.
        ASSERT_TRUE(pumpUntil([&] { return upload.isNull(); })) << "the upload ends";
        ASSERT_TRUE(server.waitClosed(1));
        EXPECT_LT(server.received(1).size(), content.size());
        EXPECT_TRUE(exists(path)) << "the file stays";
        // The file must be unchanged, not merely present, so that the recording is still usable.
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(m_lines.count("upload incomplete ("), 1);
        EXPECT_EQ(m_lines.count(std::string(c.why) + "; the recording stays in " + path), 1);
        EXPECT_EQ(m_lines.count("upload complete"), 0);
        ASSERT_EQ(m_finished.size(), finishedBefore + 1) << "the end is reported once";
        EXPECT_FALSE(m_finished.back());
    }
}

TEST_F(UploadTest, AReceiverTooSlowForTheFinishLimitKeepsTheFile)
{
    // 64 KB/s: 3 MB need 48 s, more than the limit.
    UploadServer server({"--read-rate", "65536"});
    const std::string path = m_dir + "/slow-limit.webm";
    const Bytes content = randomBytes(3 * 1024 * 1024);
    writeFile(path, content);
    QPointer<QRecordUpload> upload = connectedUpload(server.url());
    ASSERT_TRUE(upload->openFile(QString::fromStdString(path)));
    // Taken before the final call, so the measured time covers the whole finish.
    const auto begin = std::chrono::steady_clock::now();
    upload->onUploadDataReady(true);
    // With the owner gone, the upload must enforce the time limit and clean up by itself.
    delete m_owner;
    m_owner = nullptr;
    // The wait is 10 s longer than the limit: with the 30000 ms named in the log line below, up to
    // 40 s.
    ASSERT_TRUE(pumpUntil([&] { return upload.isNull(); }, std::chrono::milliseconds(QRecordUpload::kFinishTimeoutMs + 10000)));
    // The end must come from the limit and not from an earlier failure. The 500 ms of slack allow
    // for timer inaccuracy, so 29.5 s is the least accepted.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(QRecordUpload::kFinishTimeoutMs - 500));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(m_lines.count("the receiver did not finish within 30000 ms; the recording stays in " + path), 1);
    EXPECT_EQ(m_lines.count("upload incomplete ("), 1);
    EXPECT_EQ(m_lines.count("upload complete"), 0);
    ASSERT_EQ(m_finished.size(), 1u);
    EXPECT_FALSE(m_finished[0]);
}

} // namespace

int main(int argc, char** argv)
{
    // The uploads need an application object for their events, so it is created before any test
    // runs and lives until the last one has ended.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
