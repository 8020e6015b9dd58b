#pragma once

// The inspect helper's program: `pelko-hub-inspect scan` reads one request per line on standard
// input (BundleFacts), puts up its walls (Sandbox) around the bundles named there and the
// libraries their binaries need, then answers one line per bundle on standard output, after a
// first line saying which Landlock ABI holds it. A bundle whose reading was refused by a wall gets
// no answer. `unpack-stream <into> <max bytes> <max entries>` unpacks the archive arriving on
// standard input below <into>, `unpack-file <archive> <into> …` a finished archive, and
// `same-as-file <archive> <into>` checks a streamed unpack's entries (on standard input) against
// the finished archive; each answers in UnpackFacts' lines, behind walls that let it write only
// below <into>. Exits 0 after the answer, 2 when its input or its walls failed.
//
// Threads: main's only.
namespace InspectHelper
{
    int run (int argc, char** argv);
}
