/*
 * Generates the program's entry point, which creates and runs PelkoHubApplication.
 */
#include "app/PelkoHubApplication.h"

START_JUCE_APPLICATION (PelkoHubApplication)
