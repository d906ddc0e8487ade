// A program that only waits (at most 120 s): copied to quil.exe, it stands
// for the program that unloading ZANUpdate ends.
#include <windows.h>

int main() {
    Sleep(120000);
    return 0;
}
