/*
 * Operates a MainWindow through its named child objects and reports its state as plain values that
 * a test can compare. Actions that finish later are followed by waitFor, which keeps the event
 * loop running, so join and leave return only when the window's text has changed or the time is
 * up. A directory dialog blocks its opener, so its answer is scheduled beforehand on a timer.
 * Captured log lines live in globals shared by the message handler and DebugLines, guarded by a
 * mutex.
 */
#include "window_driver.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QMutex>
#include <QTest>
#include <QTimer>

#include "test_settings.h"

namespace window_driver {

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, test_settings::kEventTimeoutMs);
}

// Null when no child has this name. The helpers below use the result unchecked, so the object
// names must match those in the window's form.
QAction* action(const MainWindow& window, const char* name)
{
    return window.findChild<QAction*>(name);
}

QLineEdit* edit(const MainWindow& window, const char* name)
{
    return window.findChild<QLineEdit*>(name);
}

QGridLayout* peerGrid(const MainWindow& window)
{
    return qobject_cast<QGridLayout*>(window.findChild<QFrame*>("frame")->layout());
}

// The join action's text serves as the sign of success: it changes to the leave text once joined.
// False means that this didn't happen within kEventTimeoutMs.
bool join(MainWindow& window, const QString& url, const QString& roomId, const QString& userId)
{
    edit(window, "roomIpEdit")->setText(url);
    edit(window, "roomIdEdit")->setText(roomId);
    edit(window, "userIdEdit")->setText(userId);
    action(window, "joinAction")->trigger();
    return waitFor([&] { return action(window, "joinAction")->text() == QStringLiteral("离开房间"); });
}

// Triggers the same action as join, so the window must be joined already; otherwise this would ask
// for a join.
bool leave(MainWindow& window)
{
    action(window, "joinAction")->trigger();
    return waitFor([&] { return action(window, "joinAction")->text() == QStringLiteral("加入房间"); });
}

// Each point holds the column as x and the row as y, as nearSquarePositions does, so the two lists
// compare directly.
QList<QPoint> viewPositions(const MainWindow& window)
{
    QGridLayout* grid = peerGrid(window);
    QList<QPoint> positions;
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rows, columns;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        // Spacers and nested layouts have no widget and are left out.
        if (grid->itemAt(i)->widget())
            positions.append(QPoint(column, row));
    }
    // Grid items come in the order they were added, not by place: (1,0), (0,1), (0,0) becomes
    // (0,0), (1,0), (0,1).
    std::sort(positions.begin(), positions.end(), [](const QPoint& a, const QPoint& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return positions;
}

// Fills rows from the left, with the column count taken from the window's own rule. With 3
// columns, n = 5 gives (0,0), (1,0), (2,0), (0,1), (1,1); n = 0 gives an empty list.
QList<QPoint> nearSquarePositions(int n)
{
    const int columns = MainWindow::getGridRowAndCol(n).second;
    QList<QPoint> positions;
    for (int k = 0; k < n; ++k)
        positions.append(QPoint(k % columns, k / columns));
    return positions;
}

QString enabledStates(const MainWindow& window)
{
    QString states;
    for (const char* name : {"joinAction", "pauseCameraAction", "pauseMicAction", "stopConnMicAction",
                             "shareScreenAction", "stopShareAction", "recordAction"})
        states += action(window, name)->isEnabled() ? '1' : '0';
    return states;
}

// Searches the top-level widgets and skips hidden ones, so a picker that was closed but still
// exists doesn't count as open.
QWidget* sharePicker()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("sharePicker") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Call this before triggering what opens the dialog; it returns at once. seenTitle is written
// later, from the timer, so it must stay valid until the dialog has been answered.
void answerNextDirectoryDialog(const QString& dir, QString* seenTitle)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, dir, seenTitle] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *seenTitle = dialog->windowTitle();
        // The folder is typed into the dialog's name field as a whole path: selecting it through
        // the view depends on the dialog having read the folders around it, which it does in the
        // background. It is accepted only once it answers that folder, else tried on the next poll.
        dialog->setDirectory(dir);
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(dir);
        else
            dialog->selectFile(dir);
        // value(0) yields an empty path when nothing is selected, which leads to another try 50 ms
        // later.
        if (QFileInfo(dialog->selectedFiles().value(0)) != QFileInfo(dir))
            return;
        // Queued, so the dialog closes after this slot has returned. Deleting the timer then ends
        // the polling: one call answers one dialog.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        poll->deleteLater();
    });
    poll->start(50);
}

namespace {

// Qt's message handler is a plain function without an object, so its state is global. Messages may
// come from several threads, hence the lock.
QMutex g_linesLock;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The lock covers only the append, so other threads aren't held up while the previous
        // handler writes the line.
        QMutexLocker lock(&g_linesLock);
        g_lines.append(text);
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

// Only one instance may live at a time: a second would store keepLine as its own previous handler,
// and keepLine would then call itself.
DebugLines::DebugLines()
{
    g_previous = qInstallMessageHandler(keepLine);
}

DebugLines::~DebugLines()
{
    // The old handler goes back first, then the lines are cleared, so the next instance starts
    // from an empty list.
    qInstallMessageHandler(g_previous);
    QMutexLocker lock(&g_linesLock);
    g_lines.clear();
}

// Counts lines, not occurrences: a line with the text twice adds one. The match is case-sensitive.
int DebugLines::count(const QString& text) const
{
    QMutexLocker lock(&g_linesLock);
    return int(std::count_if(g_lines.begin(), g_lines.end(), [&](const QString& line) { return line.contains(text); }));
}

} // namespace window_driver
