#pragma once
// One updater at a time on a device, whoever runs it: a run holds the lock
// of the device or network port it opens until it ends, so a second updater
// started on the same local port or the same server port is refused at once
// instead of meeting the first one's traffic on the line (a serial device
// server takes a second connection to the same port without a word). A run
// that cannot take the lock does not start.
#include <memory>
#include <string>
#include <vector>

#include "platform/PortAddress.h"

class CDeviceLock {
  public:
    CDeviceLock();
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    // Takes every lock of `port` (DeviceLockNames). False when one cannot be
    // had, with the reason in `refusal`: another updater holds it (naming
    // its process as far as the system tells), or the lock's folder or file
    // is not one this program may trust.
    bool Take(const platform::PortAddress& port, std::string& refusal);

  private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// The names of a device's locks, sorted: one for a local device (its real
// path, whatever link names it), one per address a network port's host
// resolves to (so a host name and its address, rfc2217:// and socket://, in
// any letter case, meet on one lock). Each is a file name's letters only,
// with a hash against two names meeting.
std::vector<std::string> DeviceLockNames(const platform::PortAddress& port);

// How the refusal names the device: its URL, else its path.
std::string DeviceShownName(const platform::PortAddress& port);
