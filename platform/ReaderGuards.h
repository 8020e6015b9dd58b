#pragma once

// The checks our readers of outside files make before a library sees the bytes (a file must be a
// regular file inside its bundle and small, an LV2 manifest may not name a library to run, an XML
// file may not declare entities). They are the first wall; the inspect helper's sandbox is the
// second. Only a test program switches them off, to show the second wall holding on its own.
//
// Threads: any; switch them off before any reading starts.
namespace ReaderGuards
{
    bool on();
    void switchOffForTests();
}
