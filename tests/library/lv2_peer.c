/* What a host makes of one LV2 bundle, for the corpus test to compare the host's-eye check with:
   lilv with only this bundle loaded (dynamic manifests off, as the check has them), then a real
   load of each plug-in's binary as lilv's own loader does it (dlopen with RTLD_NOW), its
   lv2_descriptor called for index 0, 1, ... until it returns NULL, looking for the plug-in's URI.

     lv2_peer <bundle folder>
       plugin <TAB> uri <TAB> 1|0 (lilv_plugin_verify) <TAB> binary path
       load <TAB> uri <TAB> ok | why not
       done

   This runs the bundle's code: the test starts it as a child process, and only on bundles of
   Debian's packages and copies the test made of them. A line is flushed as soon as it is known,
   so a crash while loading leaves the lines before it. */
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const char* load (const char* binary, const char* uri)
{
    if (binary == NULL)
        return "no binary";

    void* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        return dlerror();

    LV2_Descriptor_Function descriptor = (LV2_Descriptor_Function) dlsym (library, "lv2_descriptor");
    if (descriptor == NULL)
        return "no lv2_descriptor";

    for (uint32_t i = 0;; ++i)
    {
        const LV2_Descriptor* d = descriptor (i);
        if (d == NULL)
            return "the binary does not describe this plug-in";
        if (d->URI != NULL && strcmp (d->URI, uri) == 0)
            return "ok";
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: lv2_peer <bundle folder>\n");
        return 2;
    }

    /* lilv and the plug-ins report on standard error; the answer is on standard output. */
    if (freopen ("/dev/null", "w", stderr) == NULL)
        return 2;

    LilvWorld* world = lilv_world_new();
    LilvNode* no = lilv_new_bool (world, false);
    lilv_world_set_option (world, LILV_OPTION_DYN_MANIFEST, no);
    lilv_node_free (no);

    char folder[4096];
    snprintf (folder, sizeof folder, "%s/", argv[1]);
    LilvNode* bundle = lilv_new_file_uri (world, NULL, folder);
    lilv_world_load_bundle (world, bundle);

    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
    LILV_FOREACH (plugins, i, plugins)
    {
        const LilvPlugin* plugin = lilv_plugins_get (plugins, i);
        const char* uri = lilv_node_as_uri (lilv_plugin_get_uri (plugin));
        const LilvNode* library = lilv_plugin_get_library_uri (plugin);
        char* binary = library != NULL ? lilv_file_uri_parse (lilv_node_as_uri (library), NULL) : NULL;

        printf ("plugin\t%s\t%d\t%s\n", uri, lilv_plugin_verify (plugin) ? 1 : 0, binary != NULL ? binary : "");
        fflush (stdout);
        printf ("load\t%s\t%s\n", uri, load (binary, uri));
        fflush (stdout);
        lilv_free (binary);
    }

    lilv_node_free (bundle);
    lilv_world_free (world);
    printf ("done\n");
    return 0;
}
