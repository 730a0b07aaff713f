// Linked into every program that loads the agent's module, or a test module, into its own
// process. LeakSanitizer of this compiler misreads the dynamic thread-local blocks of a
// library loaded with dlopen on this C library and crashes at exit; the leak check still
// runs, only without scanning thread-local storage.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

// Without that scan, what only a live thread's thread-local storage refers to looks lost:
// the C library's list of thread-local destructors of a thread that runs until the process
// ends (the connection layer's release thread, for one) is such a block.
extern "C" const char* __lsan_default_suppressions() { return "leak:__cxa_thread_atexit_impl\n"; }
