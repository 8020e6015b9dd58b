/*
 * Builds plug-in bundles on disk and tells copies of one bundle apart: a test gives each a word in
 * mark.txt, runs the code under test, then reads back which copy survived. The plist text goes
 * into makeBundle unescaped, so a test can also pass a broken one.
 */
#pragma once
#include <juce_core/juce_core.h>

// Small builders of plug-in bundles on disk for the library's tests.
namespace LibraryFiles
{
    inline juce::String xmlPlist (const juce::String& dictBody)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n" + dictBody + "</dict>\n</plist>\n";
    }

    inline juce::String versionPlist (const juce::String& version)
    {
        return xmlPlist ("\t<key>CFBundleName</key>\n\t<string>Synth</string>\n"
                         "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n");
    }

    // A bundle folder with Contents/Info.plist (when given) and a file that marks it apart.
    inline juce::File makeBundle (const juce::File& bundle, const juce::String& plist = {}, const juce::String& mark = "one")
    {
        bundle.getChildFile ("Contents").createDirectory();
        if (plist.isNotEmpty())
            bundle.getChildFile ("Contents/Info.plist").replaceWithText (plist);
        bundle.getChildFile ("mark.txt").replaceWithText (mark);
        return bundle;
    }

    // A missing bundle reads as an empty string, so a match with a non-empty mark also proves the
    // bundle is there.
    inline juce::String markOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("mark.txt").loadFileAsString();
    }

    // Target first, link second; an older link of that name is replaced.
    inline bool makeSymlink (const juce::File& target, const juce::File& link)
    {
        link.getParentDirectory().createDirectory();
        return target.createSymbolicLink (link, true);
    }
}
