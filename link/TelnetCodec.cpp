#include "link/TelnetCodec.h"

using namespace telnet;

namespace {

void Append(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

}  // namespace

bool CTelnetCodec::LocalSupported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

bool CTelnetCodec::RemoteSupported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

std::vector<std::uint8_t> CTelnetCodec::OpeningRequests(bool comPort) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        Append(out, kWill, option);
        m_local[option] = OptionState::Asked;
        Append(out, kDo, option);
        m_remote[option] = OptionState::Asked;
    }
    if (comPort) {
        Append(out, kWill, kComPortOption);
        m_local[kComPortOption] = OptionState::Asked;
    }
    return out;
}

// DO/DONT are about our side, WILL/WONT about the server's. An answer to our
// own request is not answered again; a new request is agreed or refused once.
void CTelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option,
                             std::vector<std::uint8_t>& reply) {
    const bool aboutUs = verb == kDo || verb == kDont;
    const bool positive = verb == kDo || verb == kWill;
    OptionState& state = aboutUs ? m_local[option] : m_remote[option];
    const bool supported = aboutUs ? LocalSupported(option) : RemoteSupported(option);
    const std::uint8_t yes = aboutUs ? kWill : kDo;
    const std::uint8_t no = aboutUs ? kWont : kDont;
    if (positive) {
        if (state == OptionState::Yes) return;
        if (!supported) {
            Append(reply, no, option);
            return;
        }
        if (state == OptionState::No) Append(reply, yes, option);
        state = OptionState::Yes;
    } else {
        if (state == OptionState::Yes) Append(reply, no, option);
        state = OptionState::No;
    }
}

void CTelnetCodec::AppendSub(std::uint8_t b) {
    if (m_sub.size() < kSubnegotiationLimit) {
        m_sub.push_back(b);
    } else if (!m_subOverlong) {
        m_subOverlong = true;
        ++m_overlong;
    }
}

void CTelnetCodec::EndSubnegotiation() {
    if (!m_subOverlong && !m_sub.empty() && m_sub.front() == kComPortOption && m_sub.size() >= 2)
        m_comPortAnswers.emplace_back(m_sub.begin() + 1, m_sub.end());
    m_sub.clear();
    m_subOverlong = false;
}

void CTelnetCodec::Receive(const std::uint8_t* in, int len, std::vector<std::uint8_t>& data,
                           std::vector<std::uint8_t>& reply) {
    for (int i = 0; i < len; ++i) {
        const std::uint8_t b = in[i];
        switch (m_stage) {
            case Stage::Data:
                if (b == kIac) {
                    m_stage = Stage::Iac;
                    break;
                }
                // Without BINARY from the server a CR travels as CR NUL.
                if (m_afterCr && b == kNul) {
                    m_afterCr = false;
                    break;
                }
                m_afterCr = b == kCr && m_remote[kBinary] != OptionState::Yes;
                data.push_back(b);
                break;
            case Stage::Iac:
                m_stage = Stage::Data;
                if (b == kIac) {
                    m_afterCr = false;
                    data.push_back(kIac);
                } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                    m_verb = b;
                    m_stage = Stage::Option;
                } else if (b == kSb) {
                    m_sub.clear();
                    m_subOverlong = false;
                    m_stage = Stage::Sub;
                }  // other commands (NOP, GA, ...) carry nothing for a serial line
                break;
            case Stage::Option:
                Negotiate(m_verb, b, reply);
                m_stage = Stage::Data;
                break;
            case Stage::Sub:
                if (b == kIac)
                    m_stage = Stage::SubIac;
                else
                    AppendSub(b);
                break;
            case Stage::SubIac:
                if (b == kIac) {
                    AppendSub(kIac);
                    m_stage = Stage::Sub;
                } else {
                    // IAC SE ends it; any other command after IAC ends it too.
                    EndSubnegotiation();
                    m_stage = Stage::Data;
                }
                break;
        }
    }
}

void CTelnetCodec::Encode(const std::uint8_t* data, int len, std::vector<std::uint8_t>& out) const {
    const bool binary = m_local[kBinary] == OptionState::Yes;
    for (int i = 0; i < len; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
        if (data[i] == kCr && !binary) out.push_back(kNul);
    }
}

void CTelnetCodec::AppendSubnegotiation(std::uint8_t option,
                                        const std::vector<std::uint8_t>& payload,
                                        std::vector<std::uint8_t>& out) {
    Append(out, kSb, option);
    for (std::uint8_t b : payload) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
}

std::vector<std::vector<std::uint8_t>> CTelnetCodec::TakeComPortAnswers() {
    std::vector<std::vector<std::uint8_t>> answers;
    answers.swap(m_comPortAnswers);
    return answers;
}
