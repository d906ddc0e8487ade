#pragma once
// A shared library bound at run time: loaded by full path, exports looked up
// by name, unloaded when the object goes away. The updater binds CodeBook and
// ZANUpdate this way, once per query, so it never links against them.
#include <string>

namespace platform {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads the library at `path` (a full path; no search). Any library held
    // before is unloaded first. False when it cannot be loaded.
    bool Open(const std::string& path);
    // Address of the export `name`, or null when it is missing or no library
    // is loaded.
    void* Symbol(const char* name) const;
    // Unloads the library (runs its unload behaviour); harmless when none.
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

  private:
    void* m_handle = nullptr;
};

// The platform's file name of a library that the product knows by its
// Windows name: "CodeBook.dll" is "libCodeBook.so" on Linux and stays
// "CodeBook.dll" on Windows. A name without ".dll" is returned unchanged.
std::string LibraryFileName(const std::string& dllName);

}  // namespace platform
