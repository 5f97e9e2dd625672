// hello url room peer [seconds [packageName appId appKey]]
// Joins the room, publishes the default microphone and the first screen, and shows the first
// remote video. Leaves the room after the given seconds (exit status 0 when both were published),
// or ends when the window is closed.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <zorva_client.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: hello url room peer [seconds [packageName appId appKey]]\n");
        return 64;
    }
    ZORVAClient::init(args.value(5, "com.example.hello"), args.value(6, "my-app-id"), args.value(7, "my-app-key"));
    QWidget window; // shows the first remote video; outlives the client, which stops what plays in it
    window.show();
    QList<ZORVAPeerTrack*> remote; // the application deletes the handles it is given
    int status = 2;
    {
        ZORVAClient client;
        ZORVAPeerTrack* mic = nullptr;
        ZORVAPeerTrack* screen = nullptr;
        QObject::connect(&client, &ZORVAClient::onRoomJoined, &app, [&](int code) {
            std::printf("joined: %d\n", code);
            if (code != 0)
                return app.exit(1);
            mic = client.openMic("", QAudioOptions()); // the default input device
            const QList<QDesktopCapturerSource> screens = client.getDesktopSources(1);
            if (!screens.isEmpty())
                screen = client.shareDesktop(QDesktopShareOptions(screens.first(), 15, 1280, 720));
            std::printf("microphone: %s, screen: %s\n", mic ? "published" : "failed", screen ? "published" : "failed");
            status = mic && screen ? 0 : 3;
        });
        QObject::connect(&client, &ZORVAClient::onPeerMediaJoined, &app, [&](ZORVAPeerTrack* track) {
            remote.append(track);
            if (track->getKind() == "audio" || !window.layout())
                track->startPlay(&window); // audio needs no widget
        });
        QObject::connect(&client, &ZORVAClient::onRoomExited, &app, [&] { app.exit(status); });
        if (args.size() > 4)
            QTimer::singleShot(args[4].toInt() * 1000, &app, [&] {
                if (!client.isJoined())
                    return app.exit(2);
                client.closeMic(); // closed handles are the application's
                client.stopShareDesktop();
                delete mic;
                delete screen;
                client.exitRoom(); // onRoomExited follows
            });
        client.joinRoom(args[1], args[2], args[3]);
        status = app.exec();
    } // the client deletes the handles it still holds
    qDeleteAll(remote);
    ZORVAClient::cleanup();
    return status;
}
