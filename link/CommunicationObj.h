#pragma once
// The serial link facade: owns exactly one port implementation, chosen once
// at construction, and forwards every operation to it through the ports'
// shared interface.
#include <cstdint>
#include <memory>
#include <string>

class CCOM;
class CCOM_Slow;
class CPortBase;
class CTraceChannel;

class CCommunicationObj {
  public:
    // useFast != 0: the library port CCOM, else the OS-API port CCOM_Slow.
    // trace may be null (no traffic trace). programFolder is where the
    // ports/comN links are looked up (ends with the path separator).
    CCommunicationObj(int useFast, CTraceChannel* trace, const std::string& programFolder);
    ~CCommunicationObj();
    CCommunicationObj(const CCommunicationObj&) = delete;
    CCommunicationObj& operator=(const CCommunicationObj&) = delete;

    int Open(int port, int baud, char parity, int dataBits, int stopBits);  // 1 opened, 0 failed
    void Close();
    int Send(const std::uint8_t* data, int len);  // 1 written, 0 failed
    int Receive(std::uint8_t* buffer,
                int* len);  // buffer >= 250 bytes; length of a complete reply, or < 1
    // Writes behind bytes still on their way (send-ahead): the reply collected
    // so far and the port's queues are kept, unlike Send.
    int SendAhead(const std::uint8_t* data, int len);
    // Waits at most timeoutMs for received bytes: 1 some wait, 0 none came,
    // < 0 no open port (the caller then waits on its own).
    int WaitInput(int timeoutMs);
    // One chunk as read, without the completion rule (send-ahead: the caller
    // pairs the echoes with the lines). Bytes read, or 0.
    int ReceiveRaw(std::uint8_t* buffer, int capacity);
    void SetBinaryReply(int flag);
    void SetReplyLines(int n);
    void SetRtsDtr(int flag);

    // When not empty, Open ignores the port number's device name and opens
    // this device path instead (the console front end accepts a path).
    void SetDevicePathOverride(const std::string& path);

    std::unique_ptr<CCOM> m_pFastComm;
    std::unique_ptr<CCOM_Slow> m_pSlowComm;
    int m_bUseFast = 1;

  private:
    CPortBase* m_pPort = nullptr;  // the one of the two that exists
};
