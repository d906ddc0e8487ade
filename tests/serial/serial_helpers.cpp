#include <cstdlib>

#include "SerialHelpers.h"

namespace serialtest {

int TraceLog::BytesRead() const {
    int total = 0;
    for (const std::string& t : texts) {
        const auto pos = t.find(" read  len=");
        if (t.rfind("COM:", 0) == 0 && pos != std::string::npos) {
            total += std::atoi(t.c_str() + pos + 11);
        }
    }
    return total;
}

std::string TraceLog::Joined() const {
    std::string all;
    for (const std::string& t : texts) all += t;
    return all;
}

}  // namespace serialtest
