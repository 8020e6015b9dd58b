/* A real shared object for the host's-eye tests: what a plug-in binary is to the ELF loader, with
   the functions LV2 and VST3 hosts look up first. */
int pelko_sample_plugin (void) { return 42; }
const void* lv2_descriptor (unsigned int index) { (void) index; return 0; }
void* GetPluginFactory (void) { return 0; }
