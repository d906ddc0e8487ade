// A trace viewer for the tests: creates \\.\pipe\finchTest, accepts one
// client and copies everything it writes into the file given as argument,
// until the client disconnects. Exit code 0 when a client came and went.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trace_pipe_server OUTPUT\n");
        return 2;
    }
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\finchTest", PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 3;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 5;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::fwrite(buffer, 1, got, out);
        std::fflush(out);
    }
    std::fclose(out);
    CloseHandle(pipe);
    return 0;
}
