// Preloaded into the processes of a test that checks passwords (PamWrapperService of
// network/test_helpers.h): pam_start reads the PAM service from the directory that
// AGENT_TEST_PAM_DIR names, the test's own, in place of /etc/pam.d. Nothing goes to a place
// shared with other processes. pam_wrapper, used before, copies each process's services
// into a directory /tmp/pam.<c> that it picks by looking for a free name and then creating
// it, going on when the creation fails: two processes started together (tests run side by
// side) so share one, and the first to end removes it under the other, whose logons then
// fail. Built without the sanitizers: it is loaded before their runtime.
#include <security/pam_appl.h>
#include <stdlib.h>

__attribute__((visibility("default"))) int pam_start(const char* service, const char* user,
                                                     const struct pam_conv* conversation, pam_handle_t** handle)
{
    // Without the variable, the system's directories as ever.
    return pam_start_confdir(service, user, conversation, getenv("AGENT_TEST_PAM_DIR"), handle);
}
