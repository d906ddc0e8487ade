// A shared library with an export of another name: it loads, but lookups of
// the model libraries' exports in it fail.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 42; }
