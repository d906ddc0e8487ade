// LeakSanitizer reads this when plcsim is built with the address sanitizer.
// Unicorn 2.0 (Debian 12) allocates a page's code bitmap when emulated code
// writes to a page it runs from and does not free it at uc_close: a leak in
// the library, not in plcsim, that would otherwise make every run of code
// in RAM end with a sanitizer error.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast\n";
}
