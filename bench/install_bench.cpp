// The install pipeline's side of bench/install_bench.py, one measurement per run:
//
//   install_bench download <url> <file>   Installer::downloadTo of a signed storage address
//       -> download seconds=<s> bytes=<n> sha256=<hex> idle_rss_kb=<k> peak_growth_kb=<k>
//   install_bench install <slug>          Installer::runInstall, signed in with the demo account
//                                         (PELKO_BENCH_EMAIL, PELKO_BENCH_PASSWORD)
//       -> install seconds=<s> version=<v>
//   install_bench scan <products> <runs>  scanInstalled over that many products, each with both
//                                         bundles (Info.plist, manifest.ttl, ELF binaries) in HOME
//       -> scan median_ms=<ms> min_ms=<ms> max_ms=<ms> found=<n> read_median_ms=<ms> first_ms=<ms> visible=<n>
//          (read_median: only reading the LV2s' Info.plist files, as a floor for the scan;
//           first: the first scan with no views kept from an earlier run, which checks every
//           bundle as a host would and keeps the views in the data folder)
//   install_bench cold-scan <products>    the first scan of a new process over the bundles an
//                                         earlier `scan` made, with the views it kept
//       -> cold-scan ms=<ms> drawn=<views drawn rather than reused> helpers=<inspect helpers started>
//          found=<n> visible=<n>
//
// Only the library call is timed; signing in and making fixtures are not. Exit code 1 when the
// call fails, 2 for a bad command line.
#include "account/HubAuth.h"
#include "library/Catalogue.h"
#include "library/HostCheck.h"
#include "library/InstalledScan.h"
#include "platform/inspect/BundleFacts.h"
#include "platform/inspect/InspectRun.h"
#include "library/Installer.h"
#include "platform/HubPaths.h"
#include "platform/HubSettings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    // A "Vm…: <n> kB" line of /proc/self/status.
    long statusKb (const char* field)
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind (field, 0) == 0)
                return std::strtol (line.c_str() + std::strlen (field) + 1, nullptr, 10);
        return -1;
    }

    // Writing 5 to clear_refs resets VmHWM to the present RSS (Linux 4.0 and later), so the peak
    // read afterwards belongs to what ran in between.
    bool resetPeakRss()
    {
        std::ofstream clear ("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        return clear.good();
    }

    const std::atomic<bool> notClosing { false };

    Installer::Context baseContext()
    {
        Installer::Context context;
        context.progress = [] (const juce::String&, const juce::String&, int) {};
        context.shuttingDown = &notClosing;
        context.authUrl = HubSettings::authUrl();
        context.dataFolder = HubPaths::dataFolder();
        context.userFolder = userPlugIns();
        return context;
    }

    int download (const juce::String& url, const juce::File& destination)
    {
        const auto context = baseContext();
        juce::String error, sha256;

        if (! resetPeakRss())
            std::fprintf (stderr, "install_bench: cannot reset VmHWM; the peak includes start-up\n");
        const auto idle = statusKb ("VmRSS:");

        const auto start = Clock::now();
        const bool ok = Installer::downloadTo (context, url, destination, "bench", error, sha256);
        const auto seconds = secondsSince (start);
        const auto peak = statusKb ("VmHWM:");

        if (! ok)
        {
            std::fprintf (stderr, "install_bench: download failed: %s\n", error.toRawUTF8());
            return 1;
        }

        std::printf ("download seconds=%.4f bytes=%lld sha256=%s idle_rss_kb=%ld peak_growth_kb=%ld\n",
                     seconds, (long long) destination.getSize(), sha256.toRawUTF8(), idle, peak - idle);
        return 0;
    }

    juce::String environment (const char* name, const char* fallback)
    {
        const char* value = std::getenv (name);
        return juce::String::fromUTF8 (value != nullptr && *value != 0 ? value : fallback);
    }

    int install (const juce::String& slug)
    {
        HubAuth auth;
        if (const auto session = auth.signIn (environment ("PELKO_BENCH_EMAIL", "demo@pelko.test"),
                                              environment ("PELKO_BENCH_PASSWORD", "pelko-demo"));
            ! session.ok)
        {
            std::fprintf (stderr, "install_bench: sign-in failed: %s\n", session.message.toRawUTF8());
            return 1;
        }

        int status = 0;
        const auto products = Catalogue::productsFrom (auth.callFunction ("hub-library", status, {}));

        auto context = baseContext();
        context.findProduct = [&products] (const juce::String& wanted, Product& product)
        {
            const auto found = products.find (wanted);
            if (found == products.end())
                return false;
            product = found->second;
            return true;
        };
        context.callFunction = [&auth] (const juce::String& name, int& code, const juce::var& body)
        {
            return auth.callFunction (name, code, body);
        };

        const auto start = Clock::now();
        const auto outcome = Installer::runInstall (context, slug);
        const auto seconds = secondsSince (start);

        if (! outcome.ok)
        {
            std::fprintf (stderr, "install_bench: install failed: %s\n", outcome.message.toRawUTF8());
            return 1;
        }

        std::printf ("install seconds=%.4f version=%s\n", seconds, outcome.version.toString().toRawUTF8());
        return 0;
    }

    juce::String infoPlist (const juce::String& version)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>audio.pelko.bench</string>\n"
               "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
               "</dict>\n</plist>\n";
    }

    // The bench's products, each with both bundles in HOME when makeFiles.
    ProductMap benchProducts (int count, bool makeFiles)
    {
        ProductMap products;
        const auto user = userPlugIns();

        // The plug-in binary the local services ship, built beside this program: a real shared
        // object, so the check reads its headers, libraries and entry point as it would a product's.
        juce::MemoryBlock elf;
        if (! juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("pelko-sample-plugin.so").loadFileAsData (elf))
        {
            std::cerr << "pelko-sample-plugin.so is not beside the benchmark\n";
            std::exit (1);
        }

        for (int i = 0; i < count; ++i)
        {
            const auto number = juce::String (i).paddedLeft ('0', 4);
            Product product;
            product.bundle = "Bench" + number;
            product.title = "Bench " + number;
            product.version = "2.0." + juce::String (i % 7);
            product.installable = true;
            products["bench" + number] = product;

            if (! makeFiles)
                continue;

            const auto version = "1." + juce::String (i % 5) + ".0";
            for (const auto& bundle : { lv2In (user, product.bundle), vst3In (user, product.bundle) })
            {
                bundle.getChildFile ("Contents").createDirectory();
                bundle.getChildFile ("Contents/Info.plist").replaceWithText (infoPlist (version), false, false, "\n");
            }

            // Bundles as a host wants them, so the host's-eye check does its whole work.
            const auto lv2 = lv2In (user, product.bundle);
            lv2.getChildFile ("manifest.ttl").replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                               "<https://pelko.audio/plugins/bench" + number + "> a lv2:Plugin ;\n"
                                                               "    <http://usefulinc.com/ns/doap#name> \"Bench\" ;\n"
                                                               "    lv2:port [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ;\n"
                                                               "    lv2:binary <bench.so> .\n");
            lv2.getChildFile ("bench.so").replaceWithData (elf.getData(), elf.getSize());
            const auto vst3Binary = vst3In (user, product.bundle).getChildFile ("Contents/" + BundleFacts::vst3ArchitectureFolder()
                                                                                   + "/" + product.bundle + ".so");
            vst3Binary.getParentDirectory().createDirectory();
            vst3Binary.replaceWithData (elf.getData(), elf.getSize());
        }

        return products;
    }

    int coldScan (int count)
    {
        const auto products = benchProducts (count, false);
        size_t visible = 0;

        const auto start = Clock::now();
        const auto installed = scanInstalled (products);
        const double ms = secondsSince (start) * 1000.0;

        for (const auto& entry : installed)
            visible += entry.second.host.visible ? 1 : 0;

        std::printf ("cold-scan ms=%.3f drawn=%d helpers=%d found=%zu visible=%zu\n", ms, HostCheck::viewsDrawn(),
                     InspectRun::runsStarted(), installed.size(), visible);
        return installed.size() == (size_t) count && visible == (size_t) count ? 0 : 1;
    }

    int scan (int count, int runs)
    {
        const auto user = userPlugIns();
        const auto products = benchProducts (count, true);

        std::vector<double> times;
        size_t found = 0, visible = 0;

        // The first scan checks every bundle as a host would; later ones reuse those checks
        // while the bundles are unchanged.
        const auto firstStart = Clock::now();
        for (const auto& entry : scanInstalled (products))
            visible += entry.second.host.visible ? 1 : 0;
        const double firstMs = secondsSince (firstStart) * 1000.0;

        for (int run = 0; run < runs; ++run)
        {
            const auto start = Clock::now();
            found = scanInstalled (products).size();
            times.push_back (secondsSince (start) * 1000.0);
        }

        // The reference: only opening and reading the same Info.plist files, no parsing.
        std::vector<double> reads;
        for (int run = 0; run < runs; ++run)
        {
            size_t bytes = 0;
            const auto start = Clock::now();
            for (const auto& entry : products)
            {
                std::ifstream plist (lv2In (user, entry.second.bundle).getChildFile ("Contents/Info.plist").getFullPathName().toStdString());
                bytes += std::string (std::istreambuf_iterator<char> (plist), {}).size();
            }
            reads.push_back (secondsSince (start) * 1000.0);
            if (bytes == 0)
                return 1;
        }

        std::sort (times.begin(), times.end());
        std::sort (reads.begin(), reads.end());
        std::printf ("scan median_ms=%.3f min_ms=%.3f max_ms=%.3f found=%zu read_median_ms=%.3f first_ms=%.3f visible=%zu\n",
                     times[times.size() / 2], times.front(), times.back(), found, reads[reads.size() / 2], firstMs, visible);
        return found == (size_t) count && visible == (size_t) count ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";

    if (mode == "download" && argc == 4)
        return download (juce::String::fromUTF8 (argv[2]), juce::File (juce::String::fromUTF8 (argv[3])));

    if (mode == "install" && argc == 3)
        return install (juce::String::fromUTF8 (argv[2]));

    if (mode == "scan" && argc == 4 && std::atoi (argv[2]) > 0 && std::atoi (argv[3]) > 0)
        return scan (std::atoi (argv[2]), std::atoi (argv[3]));

    if (mode == "cold-scan" && argc == 3 && std::atoi (argv[2]) > 0)
        return coldScan (std::atoi (argv[2]));

    std::fprintf (stderr, "usage: install_bench download <url> <file> | install <slug> | scan <products> <runs> | cold-scan <products>\n");
    return 2;
}
