// File dialogs on Qt's own (non-native) file dialog.
#include <QFileDialog>
#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "base/paths.h"
#include "internal.h"
#include "ui/commdlg.h"

namespace corvix::ui {

// Shows the open and save dialogs behind GetOpenFileNameW and GetSaveFileNameW and writes the
// chosen path back into the caller's structure. Both go through Run, which first asks the script
// for an answer and otherwise shows a Qt dialog on the GUI thread while the calling thread keeps
// pumping its queue. Either answer ends as a native path, is turned into a Windows path and is
// copied out with its offsets. Failures leave a code for CommDlgExtendedError.
bool ScriptFileDialog(bool save, std::string* answer);  // script.cpp

namespace {

// One per thread, so a thread reads the outcome of its own last dialog.
thread_local DWORD t_error = 0;

QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// "Images\0*.bmp;*.png\0All\0*.*\0\0" as Qt's "Images (*.bmp *.png)" list.
QStringList Filters(LPCWSTR f) {
    QStringList out;
    while (f && *f) {
        const std::u16string name = f;
        f += name.size() + 1;
        // A name without patterns after it ends the list and is dropped.
        if (!*f)
            break;
        std::u16string patterns = f;
        f += patterns.size() + 1;
        std::replace(patterns.begin(), patterns.end(), u';', u' ');
        out << Q(name) + " (" + Q(patterns) + ")";
    }
    return out;
}

// Returns FALSE both on cancel and on failure; the caller tells them apart by t_error, which stays
// 0 on cancel.
BOOL Run(OPENFILENAMEW* ofn, bool save) {
    t_error = 0;
    if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEW) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_error = 0xFFFF;  // CDERR_DIALOGFAILURE
        return FALSE;
    }
    EnsureGui();
    std::string native;
    std::string scripted;
    if (ScriptFileDialog(save, &scripted)) {
        if (scripted.empty())
            return FALSE;  // cancelled
        // The script names the file as a Windows path or a native one.
        native = scripted.find('\\') != std::string::npos
                     ? MapWindowsPath(Utf8ToUtf16(scripted)).string()
                     : scripted;
    } else {
        const QString title = ofn->lpstrTitle ? QString::fromUtf16(ofn->lpstrTitle) : QString();
        QString dir;
        if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir)
            dir = QString::fromStdString(MapWindowsPath(ofn->lpstrInitialDir).string());
        const QStringList filters = Filters(ofn->lpstrFilter);
        // Shared, because the finished handler on the GUI thread and this thread both use them.
        auto done = std::make_shared<bool>(false);
        auto result = std::make_shared<QString>();
        auto waiter = CurrentQueue();
        QPointer<QFileDialog> dialog;
        OnGui([&] {
            auto* d = new QFileDialog(nullptr, title, dir);
            d->setOption(QFileDialog::DontUseNativeDialog);
            d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            if (!filters.isEmpty()) {
                d->setNameFilters(filters);
                // nFilterIndex counts from 1: 1 selects filters[0], while 0 gives -1 and leaves
                // Qt's own choice.
                const int index = static_cast<int>(ofn->nFilterIndex) - 1;
                if (index >= 0 && index < filters.size())
                    d->selectNameFilter(filters[index]);
            }
            if (ofn->lpstrDefExt)
                d->setDefaultSuffix(QString::fromUtf16(ofn->lpstrDefExt));
            QObject::connect(d, &QFileDialog::finished, d, [d, done, result, waiter](int r) {
                const QStringList files = d->selectedFiles();
                // The result and the flag are set under the queue's mutex, so the waiting thread
                // cannot miss the wake-up between testing the flag and going to sleep.
                std::lock_guard lock(waiter->mutex);
                if (r == QDialog::Accepted && !files.isEmpty())
                    *result = files.first();
                *done = true;
                waiter->cv.notify_all();
                // A GUI thread that waits here sits in Qt's event loop, so it also needs an event
                // to look at the flag again.
                if (waiter->gui)
                    WakeGui();
            });
            dialog = d;
            d->show();
        });
        PumpUntil([&] { return *done; }, true);
        // Widgets may be deleted on the GUI thread only, hence not directly here.
        OnGui([&] { delete dialog.data(); });
        if (result->isEmpty())
            return FALSE;
        native = result->toStdString();
    }
    const std::u16string win = ToWindowsPath(native);
    // The terminator counts too: a path of 10 characters needs nMaxFile of at least 11.
    if (win.size() + 1 > ofn->nMaxFile) {
        t_error = FNERR_BUFFERTOOSMALL;
        // The needed size goes into the first WORD of the buffer, capped at 0xFFFF, so that the
        // caller can retry with a larger one.
        if (ofn->nMaxFile >= 2)
            *reinterpret_cast<WORD*>(ofn->lpstrFile) =
                static_cast<WORD>(std::min<std::size_t>(win.size() + 1, 0xFFFF));
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, win.c_str(), (win.size() + 1) * sizeof(WCHAR));
    const auto slash = win.find_last_of(u'\\');
    // For C:\dir\a.bmp the last backslash is at 6, so the name starts at 7; the dot at 8 puts the
    // extension at 9.
    const auto name = slash == std::u16string::npos ? 0 : slash + 1;
    const auto dot = win.find_last_of(u'.');
    ofn->nFileOffset = static_cast<WORD>(name);
    // A dot in a folder name or at the very start of the file name does not count; the offset then
    // points at the terminator.
    ofn->nFileExtension =
        static_cast<WORD>(dot != std::u16string::npos && dot > name ? dot + 1 : win.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        // Cut to leave room for the terminator; a short title buffer is not an error.
        const std::u16string title = win.substr(name).substr(0, ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, title.c_str(), (title.size() + 1) * sizeof(WCHAR));
    }
    return TRUE;
}

}  // namespace
}  // namespace corvix::ui

extern "C" BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    return corvix::ui::Run(ofn, false);
}

extern "C" BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    return corvix::ui::Run(ofn, true);
}

extern "C" DWORD CommDlgExtendedError() {
    return corvix::ui::t_error;
}
