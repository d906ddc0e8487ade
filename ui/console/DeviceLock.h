#pragma once
// One updater at a time on a device: a run holds the lock of the device or
// network port it opens until it ends, so a second updater started on the
// same local port or the same URL is refused at once instead of meeting the
// first one's traffic on the line (a serial device server takes a second
// connection to the same port without a word).
#include <memory>
#include <string>

class CDeviceLock {
  public:
    CDeviceLock();
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    // Takes the lock of `device` (a device path or a network port URL).
    // False when another process holds it; `holder` then says who, as far
    // as the system tells ("process 1234 (flashupdate-cli)"), or is empty.
    bool Take(const std::string& device, std::string& holder);

  private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

// The name a device's lock goes by: the same for every spelling of one
// device (a local path through its links, a URL in any letter case), a
// file name's letters only, with a hash against two names meeting.
std::string DeviceLockName(const std::string& device);
