/* A dynamic-manifest library that ends whatever process opens it, as a bundle's broken or hostile
   code would end a host that runs it. */
#include <stdlib.h>

int lv2_dyn_manifest_open (void** handle, const void* const* features)
{
    (void) handle;
    (void) features;
    abort();
}
