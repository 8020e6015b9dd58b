// The plug-in binary the local services ship in every archive: a real shared object for this
// computer that exports what LV2 and VST3 hosts look up first, so the app's host's-eye check
// judges what a real store would ship. Its entry points describe no plug-in; nothing in the
// tests loads it.
extern "C"
{
    __attribute__ ((visibility ("default"))) const void* lv2_descriptor (unsigned int)  { return nullptr; }
    __attribute__ ((visibility ("default"))) void* GetPluginFactory()                  { return nullptr; }
}
