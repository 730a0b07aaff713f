// Linked into every program that loads the agent's module, or a test module, into its own
// process. LeakSanitizer of this compiler misreads the dynamic thread-local blocks of a
// library loaded with dlopen on this C library and crashes at exit; the leak check still
// runs, only without scanning thread-local storage.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
