// The Status dialog: follows one print, encoding or reading job on a worker thread from the
// printer's state until the job is done, fails or the user closes it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace toolbox {

using UpdateStatusCallback = void (*)(int value);

class Status : public QDialog {
    Q_OBJECT
public:
    Status(QWidget* owner, const std::u16string& printer, int jobId, bool multiJob, bool magnetic,
           bool autoClose, int hint, bool magRead, bool ignoreOutOfCards);
    ~Status() override;

    // -1 while nothing is decided, 0 when the job completed, else the last error shown.
    int GetStatus() const { return result_.load(); }
    // The worker reached a final state (its last changes may still be queued).
    bool WorkerEnded() const { return ended_.load(); }
    void UpdateStatus(int value);

    QProgressBar* barStatus = nullptr;
    QPushButton* btnOK = nullptr;
    QLabel* lblCommand = nullptr;

signals:
    // Each progress text as it is shown.
    void textShown(const QString& text);

public slots:
    void Status_Load();
    void btnOK_Click();

public:
    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ThreadFn();
    void ThreadJob();
    // Waits `ms` (scaled); false when the dialog asked the worker to stop.
    bool Wait(int ms);
    bool Stopped();
    void StopWorker();
    // Changes handed to the window's thread, in order.
    void Text(const std::u16string& text);
    void Value(int value);
    void Ok(bool enabled);
    void AutoClose();
    bool ReadStatus(int* state);
    int ReadId(const char16_t* request);

    std::u16string printer_;
    int jobId_;
    bool multiJob_, magnetic_, autoClose_;
    int hint_;
    bool magRead_, ignoreOutOfCards_;
    int value_ = 0;  // the worker's own copy of the progress value
    bool loaded_ = false;
    std::atomic<int> result_{-1};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace toolbox
