/* The binary of lilv's test bundles (lilv-bundles/), written here: a plug-in for each of their
   URIs that does nothing, so a real load finds every one and only their Turtle data decides. */
#include <lv2/core/lv2.h>

#include <stdlib.h>

static LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* path, const LV2_Feature* const* features)
{
    (void) descriptor; (void) rate; (void) path; (void) features;
    return calloc (1, 1);
}

static void connect_port (LV2_Handle instance, uint32_t port, void* data)  { (void) instance; (void) port; (void) data; }
static void run (LV2_Handle instance, uint32_t samples)                    { (void) instance; (void) samples; }
static void cleanup (LV2_Handle instance)                                  { free (instance); }

#define PLUGIN(uri) { uri, instantiate, connect_port, NULL, run, NULL, cleanup, NULL }

static const LV2_Descriptor descriptors[] = {
    PLUGIN ("http://example.org/missing-name"),
    PLUGIN ("http://example.org/missing-port"),
    PLUGIN ("http://example.org/missing-port-name"),
    PLUGIN ("http://example.org/bad-syntax"),
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
