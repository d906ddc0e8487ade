// A mutex in the machine's global namespace per lock name, so the users of
// every session meet on one lock: Windows opens a local COM port for one
// program only anyway, but a network port takes any number of connections.
// The mutex exists while a process holds it; another user's mutex cannot be
// opened (access denied), which is a lock held all the same. The system does
// not say which process holds a mutex.
#include "ui/console/DeviceLock.h"

#include <windows.h>

#include "platform/PrintableText.h"

struct CDeviceLock::Handle {
    std::vector<HANDLE> mutexes;
};

CDeviceLock::CDeviceLock() : m_handle(std::make_unique<Handle>()) {}

CDeviceLock::~CDeviceLock() {
    for (HANDLE mutex : m_handle->mutexes) CloseHandle(mutex);
}

bool CDeviceLock::Take(const platform::PortAddress& port, std::string& refusal) {
    refusal.clear();
    const std::string device = platform::PrintableText(DeviceShownName(port));
    for (const std::string& name : DeviceLockNames(port)) {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, ("Global\\" + name).c_str());
        const DWORD error = GetLastError();
        if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
            m_handle->mutexes.push_back(mutex);
            continue;
        }
        if (mutex != nullptr) CloseHandle(mutex);
        if (mutex != nullptr || error == ERROR_ACCESS_DENIED)
            refusal = device +
                      " is in use by another updater; nothing was sent: try again once it "
                      "has ended";
        else
            refusal = device + " cannot be locked for this run: the system refused its lock " +
                      name + " (error " + std::to_string(error) +
                      "); nothing was sent (see \"One updater per device\" in the manual)";
        for (HANDLE taken : m_handle->mutexes) CloseHandle(taken);
        m_handle->mutexes.clear();
        return false;
    }
    return true;
}
