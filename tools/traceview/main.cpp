// traceview: serves the updater's trace channel and prints every line the
// updaters write, with the local time it arrived, optionally into a file too.
// Several updaters may be connected at once (several PLCs); each connection
// gets a number.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/TraceTransport.h"
#include "tools/traceview/TraceServer.h"

namespace {

const char kUsage[] =
    "usage: traceview [--output FILE] [--once]\n"
    "Serves the updater's trace channel (%s) and prints each line it\n"
    "receives with the time it arrived and the number of the connection.\n"
    "  --output FILE   also append the lines to FILE\n"
    "  --once          end when the first updater has disconnected\n"
    "Start it before the updater: an updater connects once, when it starts.\n";

class CTracePrinter {
  public:
    explicit CTracePrinter(std::FILE* file) : m_file(file) {}

    // One line, stamped; the updater ends lines with CR LF.
    void Line(int connection, std::string text) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        const platform::LocalTime t = platform::SystemClock().Now();
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d #%d ", t.hour, t.minute, t.second,
                      t.millisecond, connection);
        std::lock_guard<std::mutex> guard(m_mutex);
        for (std::FILE* out : {stdout, m_file}) {
            if (out == nullptr) continue;
            std::fputs(stamp, out);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fputc('\n', out);
            std::fflush(out);
        }
    }

  private:
    std::FILE* m_file;
    std::mutex m_mutex;
};

// The longest line kept: the updater's lines are at most a few KB. A longer
// one is printed cut, with a note, and its rest is skipped to its end, so a
// client that never ends a line costs no more memory than this.
constexpr std::size_t kLineCap = 64 * 1024;
constexpr char kCutNote[] = " [line cut: longer than 65536 bytes]";

// Updaters served at once; several PLCs are a few dozen at most.
constexpr int kMaxConnections = 64;
constexpr char kRefusedNote[] = "-- connection closed: 64 updaters are connected already";

void Serve(std::unique_ptr<ITraceClient> client, int connection, CTracePrinter& printer) {
    printer.Line(connection, "-- updater connected");
    std::string pending;
    bool skipping = false;  // the rest of a cut line
    char buffer[4096];
    for (std::size_t n; (n = client->Read(buffer, sizeof buffer)) > 0;) {
        // Each byte is looked at once: only the bytes just read are searched.
        for (const char *at = buffer, *end = buffer + n; at < end;) {
            const auto* eol = static_cast<const char*>(std::memchr(at, '\n', end - at));
            const char* stop = eol != nullptr ? eol + 1 : end;
            if (skipping) {
                skipping = eol == nullptr;
                at = stop;
                continue;
            }
            const auto length = static_cast<std::size_t>(stop - at);
            const std::size_t take = std::min(length, kLineCap - pending.size());
            pending.append(at, take);
            if (take == length && eol != nullptr) {
                printer.Line(connection, pending);
                pending.clear();
            } else if (take < length || pending.size() == kLineCap) {
                printer.Line(connection, pending + kCutNote);
                pending.clear();
                skipping = eol == nullptr;
            }
            at = stop;
        }
    }
    if (!pending.empty()) printer.Line(connection, pending);
}

constexpr char kDisconnectedNote[] = "-- updater disconnected";

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else {
            const bool help = std::strcmp(argv[i], "--help") == 0;
            std::fprintf(help ? stdout : stderr, kUsage, platform::TraceEndpoint().c_str());
            return help ? 0 : 2;
        }
    }
    std::FILE* file = nullptr;
    if (!output.empty() && (file = std::fopen(output.c_str(), "ab")) == nullptr) {
        std::fprintf(stderr, "traceview: cannot write %s\n", output.c_str());
        return 2;
    }
    auto server = MakeTraceServer();
    std::string error;
    if (!server->Listen(error)) {
        std::fprintf(stderr, "traceview: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "traceview: serving %s\n", platform::TraceEndpoint().c_str());

    CTracePrinter printer(file);
    if (once) {
        if (auto client = server->Accept()) {
            Serve(std::move(client), 1, printer);
            printer.Line(1, kDisconnectedNote);
        }
    } else {
        // Runs until the user ends it (Ctrl+C); each updater on its own thread,
        // at most kMaxConnections at once: a client that opens connections
        // without end gets no more threads.
        std::vector<std::thread> readers;
        std::atomic<int> served{0};
        for (int connection = 1;; ++connection) {
            auto client = server->Accept();
            if (!client) break;
            if (served.load() >= kMaxConnections) {
                client.reset();  // closed at once
                printer.Line(connection, kRefusedNote);
                continue;
            }
            ++served;
            readers.emplace_back(
                [&served, &printer, connection](std::unique_ptr<ITraceClient> c) {
                    Serve(std::move(c), connection, printer);
                    // The place is free before the line says so: an updater
                    // that connects after reading it is served.
                    --served;
                    printer.Line(connection, kDisconnectedNote);
                },
                std::move(client));
        }
        for (auto& reader : readers) reader.join();
    }
    if (file != nullptr) std::fclose(file);
    return 0;
}
