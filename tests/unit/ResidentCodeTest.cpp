// Giving back code and constant-data pages: what was never written comes back the same from the
// file; a page this process wrote (as a debugger's breakpoint or a text relocation does) is kept.
#include "platform/webhost/helper/ResidentCode.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    // Constant data in the executable's read-only segment, two pages so one whole page lies inside.
    alignas (4096) const unsigned char constantPages[2 * 4096] = { 0x5a, 0x17, 0x33 };

    // The one page of constantPages that starts on a page boundary.
    unsigned char* wholePage (const unsigned char* pages)
    {
        const auto size = (uintptr_t) sysconf (_SC_PAGESIZE);
        return reinterpret_cast<unsigned char*> (((uintptr_t) pages + size - 1) & ~(size - 1));
    }

    unsigned char read (const unsigned char* at)
    {
        return *static_cast<const volatile unsigned char*> (at);
    }

    // The resident KiB of this process's mappings of files whose path holds the fragment ("/": every
    // file).
    long residentKiB (const char* fragment)
    {
        std::string smaps;
        char chunk[65536];
        const int fd = open ("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
            smaps.append (chunk, (size_t) n);
        if (fd >= 0)
            close (fd);

        long total = 0;
        bool counting = false;
        size_t at = 0;
        for (auto end = smaps.find ('\n'); end != std::string::npos; at = end + 1, end = smaps.find ('\n', at))
        {
            const auto line = smaps.substr (at, end - at);
            if (line.find ('-') < line.find (' '))           // a mapping's first line: "start-end perms ..."
                counting = line.find (fragment) != std::string::npos;
            else if (counting && line.rfind ("Rss:", 0) == 0)
                total += std::strtol (line.c_str() + 4, nullptr, 10);
        }
        return total;
    }
}

TEST (ResidentCode, GivesBackMappedCodeAndConstantsThatReadTheSameAfter)
{
    // Which pages the kernel maps again on the next fault depends on its fault-around and folio
    // sizes, so what is checked is the whole: most of the mapped file pages are gone.
    const auto first = read (wholePage (constantPages));
    const auto before = residentKiB ("/");
    ASSERT_GT (before, 0);

    EXPECT_GT (residentCode::release(), 0u);

    const auto after = residentKiB ("/");
    EXPECT_LT (after, before / 2) << "mapped file pages went from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ (read (wholePage (constantPages)), first);
    EXPECT_EQ (read (constantPages), 0x5a);
    EXPECT_EQ (read (constantPages + 2), 0x33);
}

TEST (ResidentCode, GivesBackTheNamedLibrariesOnly)
{
    const auto executable = residentKiB ("/unit_tests");
    const auto libc = residentKiB ("/libc.so");
    ASSERT_GT (executable, 0);
    ASSERT_GT (libc, 0);

    EXPECT_GT (residentCode::releaseLibraries ({ "libc.so", "libnothing-loaded" }), 0u);

    EXPECT_LT (residentKiB ("/libc.so"), libc / 2);
    EXPECT_GT (residentKiB ("/unit_tests"), executable * 9 / 10) << "the executable was given back too";
    EXPECT_EQ (residentCode::releaseLibraries ({ "libnothing-loaded" }), 0u);
}

TEST (ResidentCode, KeepsAConstantPageThisProcessWrote)
{
    auto* page = wholePage (constantPages);
    const auto size = (size_t) sysconf (_SC_PAGESIZE);
    ASSERT_EQ (mprotect (page, size, PROT_READ | PROT_WRITE), 0);
    *static_cast<volatile unsigned char*> (page) = 0xa5;
    page[size - 1] = 0x3c;
    ASSERT_EQ (mprotect (page, size, PROT_READ), 0);

    residentCode::release();

    EXPECT_EQ (read (page), 0xa5) << "a written page went back to the file's content";
    EXPECT_EQ (read (page + size - 1), 0x3c);
}
