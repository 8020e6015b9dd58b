/* A library that a test plug-in needs (DT_NEEDED), put beside it or left out by the tests. It is
   no plug-in itself: it exports neither host entry point. */
int pelko_needed_value (void) { return 7; }
