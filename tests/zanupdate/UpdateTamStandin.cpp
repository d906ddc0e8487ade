// Stand-in for the updater started by McuUpdate. Writes its working folder
// and then each argument, one a line, to the file named by the environment
// variable FU_STANDIN_RECORD (through a temporary file and a rename, so the
// test never reads half a record), and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("FU_STANDIN_RECORD");
    if (record == nullptr) return 2;
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) return 3;
    const std::string partial = std::string(record) + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) return 4;
    std::fprintf(file, "%s\n", cwd);
    for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return std::rename(partial.c_str(), record) == 0 ? 0 : 5;
}
