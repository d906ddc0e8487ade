// A named mutex of the user's session per device: Windows opens a local COM
// port for one program only anyway, but a network port takes any number of
// connections. The system does not say which process holds a mutex.
#include "ui/console/DeviceLock.h"

#include <windows.h>

struct CDeviceLock::Handle {
    HANDLE mutex = nullptr;
};

CDeviceLock::CDeviceLock() : m_handle(std::make_unique<Handle>()) {}

CDeviceLock::~CDeviceLock() {
    if (m_handle->mutex != nullptr) CloseHandle(m_handle->mutex);
}

bool CDeviceLock::Take(const std::string& device, std::string& holder) {
    holder.clear();
    const std::string name = "Local\\" + DeviceLockName(device);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    if (mutex == nullptr) return true;  // no lock to be had: the run goes on as before
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    m_handle->mutex = mutex;
    return true;
}
