// Linked into the self-contained binary only. libselinux's mapping of login users to
// SELinux users, which brindle never calls, comes in with the file-contexts code and names
// the user and group databases. A static glibc reads those only through the shared NSS
// modules of the glibc it was built with, which this binary must never need; here the
// look-ups find nothing, and the link stays free of glibc's warning about them.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

extern "C" {

int getpwnam_r(const char*, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return 0;
}

int getgrnam_r(const char*, struct group*, char*, size_t, struct group** result) {
    *result = nullptr;
    return 0;
}

int getgrouplist(const char*, gid_t, gid_t*, int* ngroups) {
    *ngroups = 0;
    return -1;
}

}  // extern "C"
