/* A plug-in binary that needs libpelkoneeded.so, searched beside it ($ORIGIN) as bundles that
   carry their own libraries do. */
int pelko_needed_value (void);
const void* lv2_descriptor (unsigned int index) { return pelko_needed_value () == (int) index ? (const void*) 0 : (const void*) 0; }
void* GetPluginFactory (void) { return 0; }
