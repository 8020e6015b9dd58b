/* A real shared object for the host's-eye tests: what a plug-in binary is to the ELF loader. */
int pelko_sample_plugin (void) { return 42; }
