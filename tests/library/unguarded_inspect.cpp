// The inspect helper with the readers' own checks switched off: only its sandbox stands between
// a hostile bundle and the reading, which is what the tests of that wall need.
#include "platform/ReaderGuards.h"
#include "platform/inspect/helper/InspectHelper.h"

int main (int argc, char** argv)
{
    ReaderGuards::switchOffForTests();
    return InspectHelper::run (argc, argv);
}
