#include "kwxlm/portlist.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/sync.h"
#include "base/winerror.h"
#include "kwxlm/module.h"
#include "kwxlm/portstatus.h"

namespace {

std::atomic<DWORD> g_statusInterval{5000};
std::mutex g_wakeMu;
std::condition_variable g_wake;

}  // namespace

void CQVCPortList::SetStatusInterval(DWORD ms) {
    g_statusInterval.store(ms);
}

CQVCPortList::CQVCPortList() {
    CQVCPort::TouchPopupThreadList();
    m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
}

// At unload the thread is stopped; ports the spooler did not close are released without
// calling into the wrapped monitor, whose library may already be gone.
CQVCPortList::~CQVCPortList() {
    StopPortStatusThread();
    for (CQVCPort* p : m_ports) {
        // A popup thread still running holds the port; it is then left to that thread.
        if (p->ClosePopupThreads(5000))
            delete p;
    }
    m_ports.clear();
    if (m_hMutex)
        CloseHandle(m_hMutex);
}

BOOL CQVCPortList::AddPortToList(HANDLE wrappedMonitor, LPWSTR portName, LPWSTR printerName,
                                 PHANDLE out, LPMONITOR2 wrapped) {
    auto* port = new CQVCPort;
    port->InitPort(portName, printerName, wrapped);
    if (port->OpenPortEx(wrappedMonitor) != 1) {
        port->ClosePortStep();
        delete port;
        *out = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    WaitForSingleObject(m_hMutex, INFINITE);
    m_ports.push_back(port);
    ReleaseMutex(m_hMutex);
    *out = port;
    return TRUE;
}

BOOL CQVCPortList::ClosePort(CQVCPort* port) {
    WaitForSingleObject(m_hMutex, INFINITE);
    auto it = std::find(m_ports.begin(), m_ports.end(), port);
    const bool found = it != m_ports.end();
    if (found)
        m_ports.erase(it);
    ReleaseMutex(m_hMutex);
    if (!found) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return TRUE;
    }
    // Its popups close first; a thread that outlasts the wait still holds the port.
    port->ClosePopupThreads(5000);
    port->Release();
    return TRUE;
}

CQVCPort* CQVCPortList::Find(HANDLE handle) {
    WaitForSingleObject(m_hMutex, INFINITE);
    CQVCPort* found = nullptr;
    for (CQVCPort* p : m_ports)
        if (p == handle)
            found = p;
    ReleaseMutex(m_hMutex);
    return found;
}

std::vector<CQVCPort*> CQVCPortList::Ports() {
    WaitForSingleObject(m_hMutex, INFINITE);
    std::vector<CQVCPort*> out = m_ports;
    ReleaseMutex(m_hMutex);
    return out;
}

void CQVCPortList::StartPortStatusThread() {
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_ended = false;
    m_thread = std::thread([this] { StatusThread(); });
}

void CQVCPortList::StatusThread() {
    while (!m_stop) {
        // Ports are neither added nor removed during a pass.
        WaitForSingleObject(m_hMutex, INFINITE);
        PortStatusPass(m_ports, DefaultPortStatusProbes());
        ReleaseMutex(m_hMutex);
        if (m_stop)
            break;
        std::unique_lock lock(g_wakeMu);
        g_wake.wait_for(lock, std::chrono::milliseconds(g_statusInterval.load()),
                        [this] { return m_stop.load(); });
    }
    m_ended = true;
}

void CQVCPortList::StopPortStatusThread(DWORD boundMs) {
    {
        std::lock_guard lock(g_wakeMu);
        m_stop = true;
    }
    g_wake.notify_all();
    if (!m_thread.joinable())
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!m_ended && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (m_ended)
        m_thread.join();
    else
        m_thread.detach();  // a pass that does not end is not waited for past the bound
}
