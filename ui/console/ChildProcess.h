#pragma once
// One updater process of a several-PLC run: started with its own command
// line, its standard output and error read through a pipe, ended by force
// when it hangs. A crash or hang of one child touches no other.
#include <memory>
#include <string>
#include <vector>

class CChildProcess {
  public:
    CChildProcess();
    ~CChildProcess();  // kills and reaps a child still running
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // argv[0] is the program's path. False when it cannot be started.
    bool Start(const std::vector<std::string>& argv);
    // Appends what the child has written so far without waiting; false once
    // its output is closed and read to the end.
    bool ReadAvailable(std::string& into);
    // True once the child has ended; `status` is its exit code, or 128 plus
    // the signal that ended it.
    bool HasEnded(int& status);
    void Kill();
    // Asks the child to stop its run as Ctrl-C does (SIGTERM; it reports
    // where its PLC is and exits).
    void Interrupt();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
