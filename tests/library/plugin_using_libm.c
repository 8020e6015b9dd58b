/* A plug-in binary that takes a function of libm without naming libm (no DT_NEEDED for it), as
   C plug-ins built without -lm do: every host has libm loaded, so hosts load it all the same. */
float tanhf (float);

float pelko_saturate (float x) { return tanhf (x); }
const void* lv2_descriptor (unsigned int index) { (void) index; return 0; }
void* GetPluginFactory (void) { return 0; }
