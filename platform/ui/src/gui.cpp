// The GUI thread: the process's QApplication, else the one a program runs on its main thread,
// else one the layer starts on a thread of its own.
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QWidget>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal.h"
#include "ui/forms.h"
#include "ui/uihost.h"

namespace corvix::ui {
namespace {

std::mutex g_mutex;
std::condition_variable g_ready;
QObject* g_target = nullptr;  // lives on the GUI thread
std::thread g_ownThread;
bool g_started = false;

void Defaults() {
    // Without a display the windows are drawn off screen, at a fixed size and DPI, so that
    // test runs and grabs look alike everywhere.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "offscreen") {
        setenv("QT_FONT_DPI", "96", 0);
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
        setenv("QT_SCALE_FACTOR", "1", 0);
    }
}

void Style(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(app.style()->standardPalette());
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::NoAntialias);
    app.setFont(font);
    app.setQuitOnLastWindowClosed(false);
}

void Adopt(QObject* target) {
    std::lock_guard lock(g_mutex);
    g_target = target;
    g_started = true;
    g_ready.notify_all();
}

void StopOwnThread() {
    if (!g_ownThread.joinable())
        return;
    QMetaObject::invokeMethod(
        g_target, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    g_ownThread.join();
}

int g_argc = 1;
char g_arg0[] = "corvix";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

void EnsureGui() {
    std::unique_lock lock(g_mutex);
    if (g_started) {
        g_ready.wait(lock, [] { return g_target != nullptr; });
        return;
    }
    if (QCoreApplication::instance()) {
        // A program of its own kind already runs Qt: its thread is the GUI thread.
        auto* target = new QObject;
        target->moveToThread(QCoreApplication::instance()->thread());
        g_target = target;
        g_started = true;
        return;
    }
    g_started = true;
    g_ownThread = std::thread([] {
        Defaults();
        auto* app = new QApplication(g_argc, g_argv);
        Style(*app);
        QObject target;
        {
            std::lock_guard l(g_mutex);
            g_target = &target;
            g_ready.notify_all();
        }
        app->exec();
        {
            std::lock_guard l(g_mutex);
            g_target = nullptr;
        }
        // Qt's objects stay as they are: the process is ending and its statics go next.
    });
    std::atexit(StopOwnThread);
    g_ready.wait(lock, [] { return g_target != nullptr; });
}

bool OnGuiThread() {
    EnsureGui();
    return g_target && QThread::currentThread() == g_target->thread();
}

void RunOnGui(const std::function<void()>& fn) {
    if (OnGuiThread()) {
        fn();
        return;
    }
    // The GUI thread never waits for another thread, so a blocking call to it cannot deadlock.
    QMetaObject::invokeMethod(g_target, fn, Qt::BlockingQueuedConnection);
}

void WakeGui() {
    if (g_target)
        QMetaObject::invokeMethod(
            g_target, [] {}, Qt::QueuedConnection);
}

int RunFormsProgram(int argc, char** argv, const std::function<int()>& body) {
    Defaults();
    QApplication app(argc, argv);
    Style(app);
    QObject target;
    Adopt(&target);
    const int result = body();
    std::lock_guard lock(g_mutex);
    g_target = nullptr;
    return result;
}

int RunGuiProgram(int argc, char** argv, const std::function<int()>& body) {
    Defaults();
    QApplication app(argc, argv);
    Style(app);
    QObject target;
    Adopt(&target);
    int result = 0;
    std::thread worker([&] {
        result = body();
        QMetaObject::invokeMethod(
            &target, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    std::lock_guard lock(g_mutex);
    g_target = nullptr;
    return result;
}

}  // namespace corvix::ui
