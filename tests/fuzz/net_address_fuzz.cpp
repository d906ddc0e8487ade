// Network port URLs as a user, a port entry or an inventory gives them: a URL
// is either refused with a reason or gives a host and a TCP port in range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/NetAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    platform::NetAddress address;
    std::string error;
    const bool parsed = platform::ParseNetAddress(url, &address, &error);
    if (parsed && (address.host.empty() || address.port < 1 || address.port > 65535)) std::abort();
    if (!parsed && error.empty()) std::abort();
    if (parsed && !platform::IsNetworkUrl(url)) std::abort();
    return 0;
}
