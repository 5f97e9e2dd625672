// Entry of zorva-qt-demo: one window that joins a room, publishes, views, switches devices, shares
// and records. It takes no command line.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QTextCodec>

#include "mainwindow.h"
#include "quit_on_signal.h"

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));
    Q_INIT_RESOURCE(images);

    QApplication application(argc, argv);
    int result = 0;
    {
        // Asked to end by a signal, the program ends as when its window is closed.
        QuitOnSignal quitOnSignal;
        // The window goes before the application: its destructor finishes a recording and ends the
        // SDK's process-wide machinery while the application still exists.
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!quitOnSignal.endRequested())
            result = application.exec();
    }
    Q_CLEANUP_RESOURCE(images);
    return result;
}
