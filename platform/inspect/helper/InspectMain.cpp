/*
 * Passes the arguments on unchanged; what run returns becomes the exit status.
 */
#include "platform/inspect/helper/InspectHelper.h"

int main (int argc, char** argv)
{
    return InspectHelper::run (argc, argv);
}
