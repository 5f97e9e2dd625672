// Joins a room through the installed SDK and exits 0 once joined, 1 when the join fails, 2 when
// nothing is reported in time. Arguments: url room peer packageName appId appKey.

#include <QCoreApplication>
#include <QTimer>

#include <zorva_client.h>

#include <cstdio>

// Written with Qt's own keywords, which the SDK's headers leave alone.
class JoinWatcher : public QObject {
    Q_OBJECT
public slots:
    void joined(int code)
    {
        std::printf("onRoomJoined %d\n", code);
        emit finished(code == 0 ? 0 : 1);
    }
signals:
    void finished(int status);
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: join_once url room peer packageName appId appKey\n");
        return 64;
    }
    ZORVAClient::init(argv[4], argv[5], argv[6]);
    int status = 2;
    {
        ZORVAClient client;
        JoinWatcher watcher;
        QObject::connect(&client, &ZORVAClient::onRoomJoined, &watcher, &JoinWatcher::joined);
        QObject::connect(&watcher, &JoinWatcher::finished, &app, &QCoreApplication::exit);
        QTimer::singleShot(30000, &app, [&app] { app.exit(2); });
        client.joinRoom(argv[1], argv[2], argv[3]);
        status = app.exec();
    }
    ZORVAClient::cleanup();
    return status;
}

#include "main.moc"
