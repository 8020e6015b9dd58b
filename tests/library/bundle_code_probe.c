/* A library that tells when it has been loaded: its constructor leaves a file in HOME. Bundles
   name it where a host that loads bundles' code would load it; the app must never do so. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__ ((constructor)) static void markLoaded (void)
{
    const char* home = getenv ("HOME");
    char path[4096];
    if (home == NULL || snprintf (path, sizeof path, "%s/bundle-code-ran", home) >= (int) sizeof path)
        return;
    int fd = open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close (fd);
}

/* What a dynamic-manifest host looks up once the library is open. */
int lv2_dyn_manifest_open (void** handle, const void* const* features)
{
    (void) features;
    *handle = NULL;
    return 1;
}
