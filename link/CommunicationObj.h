#pragma once
// The serial link facade: owns the serial port implementation chosen at
// construction, and a network port used instead while the device opened is a
// network port's URL (given as the device, or in a port number's entry).
// Every operation goes to the port in use through the ports' shared
// interface.
#include <cstdint>
#include <memory>
#include <string>

class CCOM;
class CCOM_Slow;
class CNetPort;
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
    // Bytes the port in use has read so far, whole replies or not.
    long long BytesRead() const;

    // When not empty, Open ignores the port number's device name and opens
    // this device path instead (the console front end accepts a path).
    void SetDevicePathOverride(const std::string& path);

    // True while the port in use is a network port (the last Open's device
    // named one).
    bool IsNetworkPort() const;
    // What went wrong with the connection of a network port since it was
    // opened, in the system's words; "" for a local port or when nothing did.
    std::string Problem() const;

    std::unique_ptr<CCOM> m_pFastComm;
    std::unique_ptr<CCOM_Slow> m_pSlowComm;
    std::unique_ptr<CNetPort> m_pNetComm;  // made on the first network open
    int m_bUseFast = 1;

  private:
    // The port for the device that `port` (or the override) names.
    CPortBase* PortFor(int port);

    CPortBase* m_pSerial = nullptr;  // the one of CCOM and CCOM_Slow that exists
    CPortBase* m_pPort = nullptr;    // the port in use: m_pSerial or the network port
    CTraceChannel* m_pTrace = nullptr;
    std::string m_programFolder;
    std::string m_override;
    int m_bBinary = 0;
    int m_nReplyLines = 1;
    int m_bRtsDtr = 0;
};
