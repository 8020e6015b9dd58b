// "Show in Folder" as the desktop sees it: a file manager on the session bus gets the item
// selected through org.freedesktop.FileManager1.ShowItems; with none there, the item's parent
// folder is handed to xdg-open. Runs on the private session bus of with-keyring.sh.
#include "platform/HubReveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
    // Plays both answers a desktop can give to HubReveal::showInFolderNow. In the first test a
    // fake manager serves D-Bus calls from its own thread and connection while the test thread
    // makes the call; the URIs it gets pass between the threads under a mutex. The second test has
    // no manager on the bus and puts a script named xdg-open first in PATH, which writes its
    // argument to a file. The fake gives up its bus name when it is destroyed, so the two tests do
    // not disturb each other.
    constexpr const char* introspection =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/></method>"
        "</interface></node>";

    // A file manager of our own: owns the well-known name on its own connection and records
    // the URIs it was asked to show. Its main loop runs on a thread of its own.
    class FakeFileManager
    {
    public:
        FakeFileManager()
        {
            // Started in the body, not in the initialiser list: thread is declared before the
            // members run() uses, and those must be constructed first.
            thread = std::thread ([this] { run(); });
            const auto end = juce::Time::getMillisecondCounter() + 10000;
            // After ten seconds the constructor returns all the same, so a test has to ask
            // isReady() before relying on the manager.
            while (! ready.load() && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (5);
        }

        ~FakeFileManager()
        {
            if (loop != nullptr)
                g_main_loop_quit (loop);
            // The thread uses this object's members, so it must end before they are destroyed.
            thread.join();
        }

        bool isReady() const { return ready.load(); }

        // Returns a copy made under the lock, since onCall adds to the list on the manager's
        // thread.
        juce::StringArray shown()
        {
            std::lock_guard<std::mutex> lock (shownLock);
            return uris;
        }

    private:
        static void onCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
        {
            auto* manager = static_cast<FakeFileManager*> (self);
            if (g_strcmp0 (method, "ShowItems") == 0)
            {
                GVariantIter* iter = nullptr;
                const gchar* startup = nullptr;
                // "as" hands out a new iterator, freed below; "&s" only lends a pointer into
                // parameters, which must not be freed.
                g_variant_get (parameters, "(as&s)", &iter, &startup);
                const gchar* uri = nullptr;
                std::lock_guard<std::mutex> lock (manager->shownLock);
                while (g_variant_iter_next (iter, "&s", &uri))
                    manager->uris.add (juce::String::fromUTF8 (uri));
                g_variant_iter_free (iter);
            }
            // Answered after the URIs are stored, so a caller that waits for the reply finds them
            // in shown(). The null value is an empty result, as ShowItems declares no output.
            g_dbus_method_invocation_return_value (invocation, nullptr);
        }

        void run()
        {
            GMainContext* context = g_main_context_new();
            // GDBus delivers calls to the context that is the thread's default when the object is
            // registered. Without this push they would go to the global context, which this loop
            // does not run.
            g_main_context_push_thread_default (context);
            loop = g_main_loop_new (context, FALSE);

            gchar* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
            // A private connection instead of the shared one from g_bus_get_sync, so closing it
            // below affects no other bus user in the process. The message-bus flag makes GDBus
            // send the Hello that a bus expects first.
            GDBusConnection* connection = address == nullptr ? nullptr
                : g_dbus_connection_new_for_address_sync (address, (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                          nullptr, nullptr, nullptr);
            g_free (address);

            if (connection != nullptr)
            {
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
                static const GDBusInterfaceVTable vtable { onCall, nullptr, nullptr, {} };
                // Registered before the name is requested, so whoever sees the name owned also
                // finds the object behind it.
                g_dbus_connection_register_object (connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr);
                GVariant* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                               "org.freedesktop.DBus", "RequestName",
                                                               g_variant_new ("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
                                                               G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                // Stays 0 when the call fails, which leaves ready false just as a name owned by
                // somebody else does.
                guint32 result = 0;
                if (reply != nullptr)
                {
                    g_variant_get (reply, "(u)", &result);
                    g_variant_unref (reply);
                }
                // Set before the loop runs; a call that arrives in between waits in the context
                // until the loop picks it up.
                ready = result == 1;   // primary owner

                g_main_loop_run (loop);
                // The bus drops the name with the connection, and the destructor's join waits for
                // that.
                g_dbus_connection_close_sync (connection, nullptr, nullptr);
                g_object_unref (connection);
                g_dbus_node_info_unref (node);
            }

            g_main_loop_unref (loop);
            g_main_context_pop_thread_default (context);
            g_main_context_unref (context);
        }

        std::thread thread;
        GMainLoop* loop = nullptr;
        std::atomic<bool> ready { false };
        std::mutex shownLock;
        juce::StringArray uris;
    };

    juce::File makeBundle()
    {
        // The space in the name matters: it has to be escaped in the URI but must reach xdg-open
        // as part of a plain path if ever passed there.
        const auto bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2/My Synth.lv2");
        bundle.getChildFile ("Contents").createDirectory();
        return bundle;
    }
}

TEST (Reveal, TheFileManagerShowsTheBundleSelected)
{
    // Without the variable GLib looks for a bus by other means and could reach the real desktop's.
    ASSERT_NE (std::getenv ("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session bus of with-keyring.sh";
    const auto bundle = makeBundle();

    FakeFileManager manager;
    ASSERT_TRUE (manager.isReady());

    EXPECT_TRUE (HubReveal::showInFolderNow (bundle));
    EXPECT_EQ (manager.shown(), juce::StringArray { juce::URL (bundle).toString (false) });
}

TEST (Reveal, WithoutAFileManagerTheParentFolderOpens)
{
    const auto folder = juce::File::createTempFile ("pelko-opener");
    folder.createDirectory();
    const auto record = folder.getChildFile ("opened.txt");
    const auto script = folder.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record.getFullPathName() + "\"\n", false, false, "\n");
    script.setExecutePermission (true);
    // Copied into a String because setenv may invalidate the pointer getenv returned.
    const juce::String oldPath (std::getenv ("PATH"));
    // In front of the old entries, so the script is found before an installed xdg-open.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const auto bundle = makeBundle();
    // False means that no file manager took the request, not that nothing opened: the script must
    // still run.
    EXPECT_FALSE (HubReveal::showInFolderNow (bundle));

    // The shell makes the file for ">>" before printf writes to it: wait for the whole line.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! record.loadFileAsString().endsWith ("\n") && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);

    EXPECT_EQ (record.loadFileAsString().trim(), bundle.getParentDirectory().getFullPathName());
    // The environment belongs to the whole process, so later tests would see the changed PATH. The
    // checks above are EXPECTs, so a failure still gets here.
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    folder.deleteRecursively();
}
